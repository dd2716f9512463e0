// The yardstick of the idle benchmark: a bare Qt window with one label and a
// status bar, doing nothing.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setCentralWidget(new QLabel(QStringLiteral("Bare Qt window")));
    window.statusBar()->showMessage(QStringLiteral("Bereit"));
    window.resize(333, 159);
    window.show();
    return app.exec();
}
