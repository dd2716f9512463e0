/*
 * Turns a washing program file into a Waschprogramm and back. ParseProgram walks the JSON with a
 * Reader that records every problem with its path and step number and keeps reading, so one pass
 * reports all errors. A program is handed out only when no error was recorded. ReadProgramFile
 * bounds the file size before parsing, CheckProgramFile adds PruefeProgramm's checks to a parsed
 * program, and ProgramToJson writes the same keys that ParseProgram reads. The ActionNames table
 * is the one mapping between action kinds and their file names, used in both directions.
 */
#include "server/adapters/ProgramFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>
#include <cmath>
#include <limits>

namespace brovik::server {

namespace {

// The action types as the file names them.
struct ActionName {
    Aktion::Art art;
    const char* type;
};
// Adding an action kind needs an entry here and a case in both ReadAction and ProgramToJson.
constexpr ActionName ActionNames[] = {
    {Aktion::Art::Ausleeren, "pump_out"},
    {Aktion::Art::Korbwahl, "diverter"},
    {Aktion::Art::Fuellen, "fill"},
    {Aktion::Art::AutoWWStart, "diverter_auto_start"},
    {Aktion::Art::AutoWWStop, "diverter_auto_stop"},
    {Aktion::Art::HeizenStart, "heat"},
    {Aktion::Art::HeizenStop, "heat_stop"},
    {Aktion::Art::Umwaelzen, "circulation"},
    {Aktion::Art::ReinigerOeffnen, "dose_detergent"},
};

// Searches ActionNames; a kind missing from the table gives an empty string, which ReadAction
// would not accept back.
QString TypeName(Aktion::Art art) {
    for (const ActionName& n : ActionNames) {
        if (n.art == art) {
            return QString::fromLatin1(n.type);
        }
    }
    return {};
}

// Lists the known types, in table order, for the unknown-action error.
QString KnownActions() {
    QStringList names;
    for (const ActionName& n : ActionNames) {
        names << QString::fromLatin1(n.type);
    }
    return names.join(QStringLiteral(", "));
}

// Names the JSON type that was found, for the German type errors; Undefined reads "nichts".
QString JsonTypeName(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("Wahrheitswert");
    case QJsonValue::Double:
        return QStringLiteral("Zahl");
    case QJsonValue::String:
        return QStringLiteral("Zeichenkette");
    case QJsonValue::Array:
        return QStringLiteral("Liste");
    case QJsonValue::Object:
        return QStringLiteral("Objekt");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nichts");
}

// Reads one object after the other; each error is kept with its path and
// step, and a value that is wrong reads as absent.
class Reader {
public:
    // Kept in the order found; ParseProgram returns them all, and ReadStep compares their count.
    QList<ProgrammFehler> errors;

    void error(const QString& path, int step, const QString& why) {
        errors.append({path, step, why});
    }

    // Every key of o must be one of allowed.
    void onlyKeys(const QJsonObject& o, const QString& path, int step,
                  std::initializer_list<const char*> allowed) {
        // Each unknown key is its own error at path.key, and reading goes on, so the rest of the
        // object is still checked.
        for (auto it = o.begin(); it != o.end(); ++it) {
            bool known = false;
            for (const char* key : allowed) {
                known = known || it.key() == QLatin1String(key);
            }
            if (!known) {
                error(join(path, it.key()), step,
                      QStringLiteral("unbekannter Schlüssel \"%1\"").arg(it.key()));
            }
        }
    }

    // The value at key, or nothing (an error when it is required).
    std::optional<QJsonValue> value(const QJsonObject& o, const QString& path, int step,
                                    const char* key, bool required) {
        const auto it = o.find(QLatin1String(key));
        // An absent optional key is no error; a present null is returned as it is, for the caller
        // to judge.
        if (it == o.end()) {
            if (required) {
                error(join(path, QLatin1String(key)), step, QStringLiteral("fehlt"));
            }
            return std::nullopt;
        }
        return it.value();
    }

    void wrongType(const QString& path, int step, const QString& expected, const QJsonValue& v) {
        error(path, step,
              QStringLiteral("erwartet %1, gefunden %2").arg(expected, JsonTypeName(v)));
    }

    std::optional<QString> string(const QJsonObject& o, const QString& path, int step,
                                  const char* key, bool required) {
        const auto v = value(o, path, step, key, required);
        if (!v) {
            return std::nullopt;
        }
        // A wrong type is reported at path.key, and the value then reads as absent, like a missing
        // one.
        if (!v->isString()) {
            wrongType(join(path, QLatin1String(key)), step, QStringLiteral("Zeichenkette"), *v);
            return std::nullopt;
        }
        return v->toString();
    }

    std::optional<double> number(const QJsonObject& o, const QString& path, int step,
                                 const char* key, bool required) {
        const auto v = value(o, path, step, key, required);
        if (!v) {
            return std::nullopt;
        }
        if (!v->isDouble()) {
            wrongType(join(path, QLatin1String(key)), step, QStringLiteral("Zahl"), *v);
            return std::nullopt;
        }
        return v->toDouble();
    }

    std::optional<int> integer(const QJsonObject& o, const QString& path, int step,
                               const char* key, bool required) {
        const auto v = value(o, path, step, key, required);
        if (!v) {
            return std::nullopt;
        }
        return integerOf(*v, join(path, QLatin1String(key)), step);
    }

    // JSON numbers are doubles, so an integer is a double that is whole and within int. Example:
    // 2.5 fails the floor test and 3000000000 exceeds 2147483647; both are reported with the
    // number at 17 digits and with the int range.
    std::optional<int> integerOf(const QJsonValue& v, const QString& path, int step) {
        if (!v.isDouble()) {
            wrongType(path, step, QStringLiteral("ganze Zahl"), v);
            return std::nullopt;
        }
        const double d = v.toDouble();
        if (!(std::floor(d) == d) || d < std::numeric_limits<int>::min() ||
            d > std::numeric_limits<int>::max()) {
            error(path, step,
                  QStringLiteral("%1 ist keine ganze Zahl von %2 bis %3")
                      .arg(QString::number(d, 'g', 17))
                      .arg(std::numeric_limits<int>::min())
                      .arg(std::numeric_limits<int>::max()));
            return std::nullopt;
        }
        return static_cast<int>(d);
    }

    std::optional<bool> boolean(const QJsonObject& o, const QString& path, int step,
                                const char* key, bool required) {
        const auto v = value(o, path, step, key, required);
        if (!v) {
            return std::nullopt;
        }
        if (!v->isBool()) {
            wrongType(join(path, QLatin1String(key)), step, QStringLiteral("Wahrheitswert"), *v);
            return std::nullopt;
        }
        return v->toBool();
    }

    // Takes the value itself, for array elements and for values already fetched, such as next.
    std::optional<QJsonObject> object(const QJsonValue& v, const QString& path, int step) {
        if (!v.isObject()) {
            wrongType(path, step, QStringLiteral("Objekt"), v);
            return std::nullopt;
        }
        return v.toObject();
    }

    std::optional<QJsonArray> array(const QJsonObject& o, const QString& path, int step,
                                    const char* key, bool required) {
        const auto v = value(o, path, step, key, required);
        if (!v) {
            return std::nullopt;
        }
        if (!v->isArray()) {
            wrongType(join(path, QLatin1String(key)), step, QStringLiteral("Liste"), *v);
            return std::nullopt;
        }
        return v->toArray();
    }

    static QString join(const QString& path, const QString& key) {
        // An empty path gives the bare key, so top-level errors read "name" and nested ones read
        // path.key.
        return path.isEmpty() ? key : path + QLatin1Char('.') + key;
    }
    static QString index(const QString& path, qsizetype i) {
        // Example: index("actions", 2) gives "actions[2]".
        return path + QStringLiteral("[%1]").arg(i);
    }
};

std::optional<Aktion> ReadAction(Reader& r, const QJsonValue& v, const QString& path, int step) {
    const auto o = r.object(v, path, step);
    if (!o) {
        return std::nullopt;
    }
    // Without a known type the other keys cannot be judged, so the action ends here.
    const auto type = r.string(*o, path, step, "type", true);
    if (!type) {
        return std::nullopt;
    }
    const ActionName* name = nullptr;
    for (const ActionName& n : ActionNames) {
        if (*type == QLatin1String(n.type)) {
            name = &n;
        }
    }
    if (name == nullptr) {
        r.error(Reader::join(path, QStringLiteral("type")), step,
                QStringLiteral("unbekannte Aktion \"%1\" (bekannt: %2)").arg(*type, KnownActions()));
        return std::nullopt;
    }
    Aktion a;
    a.art = name->art;
    // ok covers only the required parameter. Unknown keys are recorded in r.errors and the action
    // is still returned; the step then fails on its error count.
    bool ok = true;
    switch (a.art) {
    case Aktion::Art::Ausleeren: {
        r.onlyKeys(*o, path, step, {"type", "ms"});
        const auto ms = r.integer(*o, path, step, "ms", true);
        ok = ms.has_value();
        // The 0 is never used on failure: ok is false and the action is dropped.
        a.ms = ms.value_or(0);
        break;
    }
    case Aktion::Art::Korbwahl: {
        r.onlyKeys(*o, path, step, {"type", "position"});
        const auto position = r.integer(*o, path, step, "position", true);
        ok = position.has_value();
        a.position = position.value_or(0);
        break;
    }
    case Aktion::Art::Fuellen: {
        r.onlyKeys(*o, path, step, {"type", "litres"});
        const auto liter = r.number(*o, path, step, "litres", true);
        ok = liter.has_value();
        a.liter = liter.value_or(0.0);
        break;
    }
    case Aktion::Art::AutoWWStart: {
        r.onlyKeys(*o, path, step, {"type", "interval_ms"});
        const auto ms = r.integer(*o, path, step, "interval_ms", true);
        ok = ms.has_value();
        a.ms = ms.value_or(0);
        break;
    }
    case Aktion::Art::HeizenStart: {
        r.onlyKeys(*o, path, step, {"type", "circulation"});
        const auto ein = r.boolean(*o, path, step, "circulation", true);
        ok = ein.has_value();
        a.ein = ein.value_or(false);
        break;
    }
    case Aktion::Art::Umwaelzen: {
        r.onlyKeys(*o, path, step, {"type", "on"});
        const auto ein = r.boolean(*o, path, step, "on", true);
        ok = ein.has_value();
        a.ein = ein.value_or(false);
        break;
    }
    // Actions without parameters only have their keys checked.
    case Aktion::Art::AutoWWStop:
    case Aktion::Art::HeizenStop:
    case Aktion::Art::ReinigerOeffnen:
        r.onlyKeys(*o, path, step, {"type"});
        break;
    }
    if (!ok) {
        return std::nullopt;
    }
    return a;
}

std::optional<Weiter> ReadNext(Reader& r, const QJsonObject& step, const QString& path, int nr) {
    const auto v = r.value(step, path, nr, "next", true);
    if (!v) {
        return std::nullopt;
    }
    const QString nextPath = Reader::join(path, QStringLiteral("next"));
    const auto o = r.object(*v, nextPath, nr);
    if (!o) {
        return std::nullopt;
    }
    r.onlyKeys(*o, nextPath, nr, {"mode", "ms"});
    // Both are read before either is judged, so a next that lacks both mode and ms reports both.
    const auto mode = r.string(*o, nextPath, nr, "mode", true);
    const auto ms = r.integer(*o, nextPath, nr, "ms", true);
    Weiter w;
    // Example: mode "wait" sets Zeit and "hand_back" sets Rueckgabe; any other mode returns at
    // once, after the ms error if one was recorded.
    if (mode) {
        if (*mode == QLatin1String("wait")) {
            w.art = Weiter::Art::Zeit;
        } else if (*mode == QLatin1String("hand_back")) {
            w.art = Weiter::Art::Rueckgabe;
        } else {
            r.error(Reader::join(nextPath, QStringLiteral("mode")), nr,
                    QStringLiteral("unbekannte Art \"%1\" (bekannt: wait, hand_back)").arg(*mode));
            return std::nullopt;
        }
    }
    if (!mode || !ms) {
        return std::nullopt;
    }
    // ms is taken as read, with no range check here.
    w.ms = *ms;
    return w;
}

std::optional<Schritt> ReadStep(Reader& r, const QJsonValue& v, const QString& path, int nr) {
    const auto o = r.object(v, path, nr);
    if (!o) {
        return std::nullopt;
    }
    r.onlyKeys(*o, path, nr, {"number", "info", "actions", "setpoint", "next", "hygiene"});
    // Errors below this point need not come back as nullopt, since a bad info entry or action is
    // only skipped. The step is kept only if the error count did not grow.
    const int before = int(r.errors.size());
    Schritt s;
    // Placeholders such as 0 never reach a program: any error drops the step.
    s.nummer = r.integer(*o, path, nr, "number", true).value_or(0);
    if (const auto info = r.array(*o, path, nr, "info", true)) {
        const QString infoPath = Reader::join(path, QStringLiteral("info"));
        for (qsizetype i = 0; i < info->size(); ++i) {
            // A non-string line is reported at info[i] and left out; the others are kept in order.
            const QJsonValue line = info->at(i);
            if (line.isString()) {
                s.info << line.toString();
            } else {
                r.wrongType(Reader::index(infoPath, i), nr, QStringLiteral("Zeichenkette"), line);
            }
        }
    }
    if (const auto actions = r.array(*o, path, nr, "actions", true)) {
        const QString actionsPath = Reader::join(path, QStringLiteral("actions"));
        for (qsizetype i = 0; i < actions->size(); ++i) {
            // A bad action is left out here, and its errors still drop the whole step.
            if (const auto a = ReadAction(r, actions->at(i), Reader::index(actionsPath, i), nr)) {
                s.aktionen << *a;
            }
        }
    }
    // setpoint and hygiene are optional, reading 0.0 and false when absent.
    s.sollwert = r.number(*o, path, nr, "setpoint", false).value_or(0.0);
    if (const auto next = ReadNext(r, *o, path, nr)) {
        s.weiter = *next;
    }
    s.hygiene = r.boolean(*o, path, nr, "hygiene", false).value_or(false);
    if (r.errors.size() != before) {
        return std::nullopt;
    }
    return s;
}

std::optional<HygieneAnspruch> ReadHygiene(Reader& r, const QJsonValue& v) {
    const QString path = QStringLiteral("hygiene");
    // Errors in the hygiene block carry step 0, as file-level errors do.
    const auto o = r.object(v, path, 0);
    if (!o) {
        return std::nullopt;
    }
    r.onlyKeys(*o, path, 0, {"a0", "hue", "hold_s", "steps"});
    HygieneAnspruch h;
    // Missing numbers become 0.0 and bad step entries are skipped. h is returned anyway, and the
    // recorded errors keep the program from being returned.
    h.a0 = r.number(*o, path, 0, "a0", true).value_or(0.0);
    h.hue = r.number(*o, path, 0, "hue", true).value_or(0.0);
    h.haltS = r.number(*o, path, 0, "hold_s", true).value_or(0.0);
    if (const auto steps = r.array(*o, path, 0, "steps", true)) {
        for (qsizetype i = 0; i < steps->size(); ++i) {
            // Each entry must be an int and is reported at hygiene.steps[i] otherwise.
            if (const auto s = r.integerOf(steps->at(i), Reader::index(QStringLiteral("hygiene.steps"), i), 0)) {
                h.schritte << *s;
            }
        }
    }
    return h;
}

} // namespace

ProgramFileResult ParseProgram(const QByteArray& json) {
    ProgramFileResult result;
    Reader r;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // Invalid JSON is one error at the parser's offset, and nothing further is read.
    if (parseError.error != QJsonParseError::NoError) {
        r.error(QStringLiteral("Datei"), 0,
                QStringLiteral("kein gültiges JSON an Zeichen %1: %2")
                    .arg(parseError.offset)
                    .arg(parseError.errorString()));
        result.errors = r.errors;
        return result;
    }
    // An array or scalar at the top is refused the same way, as one error.
    if (!doc.isObject()) {
        r.error(QStringLiteral("Datei"), 0, QStringLiteral("erwartet ein Objekt auf oberster Ebene"));
        result.errors = r.errors;
        return result;
    }
    const QJsonObject o = doc.object();
    // Top-level errors have an empty path and step 0.
    r.onlyKeys(o, {}, 0, {"name", "description", "hygiene", "steps"});
    Waschprogramm p;
    p.name = r.string(o, {}, 0, "name", true).value_or(QString());
    p.beschreibung = r.string(o, {}, 0, "description", true).value_or(QString());
    // An absent or null hygiene means no hygiene requirement, which is what ProgramToJson writes
    // for a program without one.
    if (const auto h = r.value(o, {}, 0, "hygiene", false); h && !h->isNull()) {
        p.hygiene = ReadHygiene(r, *h);
    }
    if (const auto steps = r.array(o, {}, 0, "steps", true)) {
        // Too many steps is one error, and none of the steps is read.
        if (steps->size() > MaxProgrammSchritte) {
            r.error(QStringLiteral("steps"), 0,
                    QStringLiteral("%1 Schritte, höchstens %2")
                        .arg(steps->size())
                        .arg(MaxProgrammSchritte));
        } else {
            for (qsizetype i = 0; i < steps->size(); ++i) {
                // Step numbers in errors count from 1, while SchrittFeld gets the 0-based index:
                // steps->at(0) is reported as step 1.
                const int nr = int(i) + 1;
                // A step with errors is left out and the following steps are still read, only for
                // their errors, since the program is then withheld.
                if (const auto s = ReadStep(r, steps->at(i), SchrittFeld(int(i)), nr)) {
                    p.schritte << *s;
                }
            }
        }
    }
    result.errors = r.errors;
    // Any error at all withholds the whole program, even one in a step that was left out.
    if (result.errors.isEmpty()) {
        result.program = p;
    }
    return result;
}

ProgramFileResult ReadProgramFile(const QString& path) {
    QFile file(path);
    // Open and size errors are returned directly in the form of a parse result, under path "Datei"
    // and step 0.
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt,
                {{QStringLiteral("Datei"), 0,
                  QStringLiteral("nicht lesbar: %1").arg(file.errorString())}}};
    }
    // Example: a file reported at MaxProgramFileBytes + 1 bytes is refused here before anything is
    // read.
    if (file.size() > MaxProgramFileBytes) {
        return {std::nullopt,
                {{QStringLiteral("Datei"), 0,
                  QStringLiteral("%1 Bytes, höchstens %2").arg(file.size()).arg(MaxProgramFileBytes)}}};
    }
    // The reported size and what reading yields need not agree, so one byte more than the limit is
    // read: if that byte arrives, the content is too large, and the rest is never read.
    const QByteArray json = file.read(MaxProgramFileBytes + 1);
    if (json.size() > MaxProgramFileBytes) {
        return {std::nullopt,
                {{QStringLiteral("Datei"), 0,
                  QStringLiteral("mehr als %1 Bytes").arg(MaxProgramFileBytes)}}};
    }
    return ParseProgram(json);
}

ProgramFileResult CheckProgramFile(const QString& path) {
    ProgramFileResult result = ReadProgramFile(path);
    if (result.program) {
        // PruefeProgramm's errors replace the parse errors, which are empty here, and any of them
        // drops the program.
        result.errors = PruefeProgramm(*result.program);
        if (!result.errors.isEmpty()) {
            result.program.reset();
        }
    }
    return result;
}

QByteArray ProgramToJson(const Waschprogramm& program) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), program.name);
    o.insert(QStringLiteral("description"), program.beschreibung);
    // Without hygiene the key is written as null rather than left out, so every top-level key
    // ParseProgram allows appears.
    if (program.hygiene) {
        QJsonArray steps;
        for (int s : program.hygiene->schritte) {
            steps.append(s);
        }
        o.insert(QStringLiteral("hygiene"),
                 QJsonObject{{QStringLiteral("a0"), program.hygiene->a0},
                             {QStringLiteral("hue"), program.hygiene->hue},
                             {QStringLiteral("hold_s"), program.hygiene->haltS},
                             {QStringLiteral("steps"), steps}});
    } else {
        o.insert(QStringLiteral("hygiene"), QJsonValue::Null);
    }
    QJsonArray steps;
    for (const Schritt& s : program.schritte) {
        QJsonArray actions;
        for (const Aktion& a : s.aktionen) {
            // Each kind writes exactly the parameter ReadAction requires for it, under the same
            // key.
            QJsonObject action{{QStringLiteral("type"), TypeName(a.art)}};
            switch (a.art) {
            case Aktion::Art::Ausleeren:
                action.insert(QStringLiteral("ms"), a.ms);
                break;
            case Aktion::Art::Korbwahl:
                action.insert(QStringLiteral("position"), a.position);
                break;
            case Aktion::Art::Fuellen:
                action.insert(QStringLiteral("litres"), a.liter);
                break;
            case Aktion::Art::AutoWWStart:
                action.insert(QStringLiteral("interval_ms"), a.ms);
                break;
            case Aktion::Art::HeizenStart:
                action.insert(QStringLiteral("circulation"), a.ein);
                break;
            case Aktion::Art::Umwaelzen:
                action.insert(QStringLiteral("on"), a.ein);
                break;
            case Aktion::Art::AutoWWStop:
            case Aktion::Art::HeizenStop:
            case Aktion::Art::ReinigerOeffnen:
                break;
            }
            actions.append(action);
        }
        // Every Weiter kind other than Zeit is written as hand_back.
        const bool wait = s.weiter.art == Weiter::Art::Zeit;
        // number, info, setpoint and hygiene are written as they stand, so a default setpoint of
        // 0.0 appears as 0.
        steps.append(QJsonObject{
            {QStringLiteral("number"), s.nummer},
            {QStringLiteral("info"), QJsonArray::fromStringList(s.info)},
            {QStringLiteral("actions"), actions},
            {QStringLiteral("setpoint"), s.sollwert},
            {QStringLiteral("next"),
             QJsonObject{{QStringLiteral("mode"),
                          wait ? QStringLiteral("wait") : QStringLiteral("hand_back")},
                         {QStringLiteral("ms"), s.weiter.ms}}},
            {QStringLiteral("hygiene"), s.hygiene},
        });
    }
    o.insert(QStringLiteral("steps"), steps);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

} // namespace brovik::server
