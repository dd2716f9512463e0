#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

Every seed is made of the protocol's own messages: each command and reply,
frames that hold several messages, and odd frames. Run it again after the
message set changes; it replaces the seed folders.
"""
import hashlib
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

MCU_QUERIES = ["GET_TEMP", "GET_IN", "GET_IN_SUM", "GET_WW_TIME", "GET_WW_STATE"]
MCU_COMMANDS = ["RESET_IN", "ENABLE_IN", "DISABLE_IN", "RESET_WW_TIME"]
COMMON = ["CHECK", "LOCK;1", "LOCK;0", "EXIT"]
REL_COMMANDS = ["SET_RELAIS;1;8;1", "SET_RELAIS;1;1;0", "SET_RELAIS_DUMMY;2;1;1",
                "SET_RELAIS_DUMMY;2;2;0", "RESUME_DUMMY;2", "ZEROBYTE;1", "ZEROBYTE;2"]
UNSOLICITED = ["WELCOME", "READY", "ERROR", "EXIT"]
MCU_REPLIES = ["GET_TEMP;561", "GET_TEMP;0", "GET_TEMP;1023", "GET_IN;0", "GET_IN;137",
               "GET_IN_SUM;0", "GET_IN_SUM;2147483647", "GET_WW_TIME;0", "GET_WW_TIME;3650",
               "GET_WW_STATE;0", "GET_WW_STATE;1", "RESET_IN;OK", "ENABLE_IN;OK",
               "DISABLE_IN;OK", "RESET_WW_TIME;OK"]
ACKS = ["CHECK;OK", "CHECK;ERROR", "LOCK;OK", "LOCK;ERROR", "EXIT;OK"]
REL_REPLIES = ["SET_RELAIS;OK", "SET_RELAIS;ERROR", "SET_RELAIS_DUMMY;OK", "RESUME_DUMMY;OK",
               "RESUME_DUMMY;ERROR", "ZEROBYTE;OK", "ZEROBYTE;ERROR"]
# What no correct peer sends.
ODD_VALUES = ["GET_TEMP;x", "GET_TEMP", "GET_TEMP;", "GET_TEMP;-2147483648",
              "GET_TEMP;2147483648", "GET_IN;+5", "GET_IN; 5", "GET_IN;1;2", "CHECK",
              "CHECK;", "CHECK;ok", "get_temp;561"]


def server_frame(message):
    return b":" + message.encode() + b";"


def client_frame(message):
    return b":" + message.encode()


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds:
        digest = hashlib.sha1(data).hexdigest()[:8]
        with open(os.path.join(folder, f"{name}-{digest}"), "wb") as f:
            f.write(data)


def records(*lines):
    return b"\n".join(lines)


def link_protocol():
    # The first byte picks the function (modulo 5): "A" SplitFields, "B"
    # SplitBlock, "C" StrToInt, "D" StrToFloat, "E" the message stream.
    frames = []
    for m in MCU_QUERIES + MCU_COMMANDS + COMMON + REL_COMMANDS:
        frames.append(server_frame(m))
    for m in UNSOLICITED + MCU_REPLIES + ACKS + REL_REPLIES + ODD_VALUES:
        frames.append(client_frame(m))
    frames += [
        b"".join(client_frame(m) for m in MCU_REPLIES[:5]),
        b"".join(server_frame(m) for m in REL_COMMANDS[2:5]),
        b"::::READY::",
        b":;;;",
        b":READY\x00:EXIT",
        b":GET_TEMP;\xff\xfe:READY",
        b":" + b"A" * 300 + b":READY",
        # The length limit counts bytes: 257 bytes that read as 256
        # characters, and 256 bytes that read as 128.
        b":" + b"X" * 255 + b"\xd0\x90:READY",
        b":" + b"\xd0\x90" * 128 + b":READY",
        b":GET_TEMP;x:READY",
        b":READY" * 100,
    ]
    seeds = [("block", b"B" + f) for f in frames] + [("stream", b"E" + f) for f in frames]
    # Messages as the field splitter gets them: "A" (65) is count 0 and one
    # separator byte, ";".
    for m in UNSOLICITED + MCU_REPLIES + REL_COMMANDS + ODD_VALUES + ["a;;b", ";", "a;b;c"]:
        seeds.append(("fields", b"A;" + m.encode()))
    # "K" (75): count 2, separator ":", on a block.
    seeds.append(("fields-count", b"K:" + b"".join(client_frame(m) for m in MCU_REPLIES[:3])))
    for number in ["0", "-0", "561", "-2147483648", "2147483647", "2147483648", "007",
                   "+12", "-", "", " 1", "1 ", "\u0661", "99999999999999999999"]:
        seeds.append(("int", b"C" + number.encode()))
    for number in ["0", "2,5", "-0,5", "1.000,5", "1.5", "1,5e3", "1,5E-3", "nan", "inf",
                   "-inf", " 1", "1e400", "4,9e-324", ",5", "5,"]:
        seeds.append(("float", b"D" + number.encode()))
    write("fuzz_link_protocol", seeds)


def server_links():
    seeds = []
    for m in UNSOLICITED + MCU_REPLIES + ACKS + ODD_VALUES:
        seeds.append(("mcu", b"M" + client_frame(m)))
    for m in UNSOLICITED + ACKS + REL_REPLIES + ["CHECK"]:
        seeds.append(("rel", b"R" + client_frame(m)))
    poll = b"M" + b"".join(client_frame(m) for m in MCU_REPLIES[:5])
    seeds += [
        ("poll", poll),
        ("check", records(b"T1000", b"T1000", b"M:CHECK;OK", b"R:CHECK;OK")),
        ("no-check-answer", records(b"T1000", b"T1000")),
        # Start the program, then answer as the clients do.
        ("program", records(b"C0", b"R:SET_RELAIS;OK:SET_RELAIS_DUMMY;OK", poll, b"T1000",
                            b"M:GET_IN;200", b"M:GET_TEMP;300", b"T1000", b"C1")),
        ("fault-reset", records(b"M:CHECK;ERROR", b"T1000", b"C3")),
        ("estop", records(b"C2", b"R:ZEROBYTE;OK:ZEROBYTE;OK")),
        # Manual panel: release it, fill, heat.
        ("manual", records(b"C4", b"C7", b"M:GET_IN;50", b"T500", b"M:GET_IN;400", b"C5",
                           b"M:GET_TEMP;400", b"T1000")),
        ("diverter", records(b"C4", b"C11", b"M:GET_WW_TIME;3650:GET_WW_STATE;1", b"T1000")),
        ("restart", records(b"M:EXIT:WELCOME:READY", b"R:EXIT;OK")),
        ("bad-value-rest-dropped", b"M:GET_TEMP;abc:GET_IN;1:READY"),
        ("odd", records(b"M::::", b"R:;", b"M:\x00READY", b"R:" + b"A" * 300)),
        ("many", b"M" + b":READY" * 100),
    ]
    write("fuzz_server_links", seeds)


def client(target, commands):
    seeds = []
    for m in commands + COMMON + ["UNKNOWN", "LOCK", "LOCK;2"]:
        seeds.append(("command", b"S" + server_frame(m)))
    seeds += [
        ("several", b"S" + b"".join(server_frame(m) for m in commands)),
        ("locked", records(b"S:LOCK;1;", b"T1000", b"S:CHECK;", b"S:LOCK;0;")),
        ("exit-then-more", records(b"S:EXIT;:CHECK;", b"S:CHECK;", b"T1000")),
        ("dropped", records(b"S:LOCK;1;", b"D", b"S:CHECK;")),
        ("time", b"T1000"),
        ("odd", records(b"S::::", b"S:;;", b"S:\x00CHECK;", b"S:" + b"A" * 300 + b":CHECK;")),
        ("many", b"S" + b":CHECK;" * 100),
    ]
    write(target, seeds)


def relay_client():
    odd = ["SET_RELAIS;3;1;1", "SET_RELAIS;1;9;1", "SET_RELAIS;0;0;0", "SET_RELAIS;1;1",
           "SET_RELAIS;1;x;1", "SET_RELAIS;-2147483648;1;1", "SET_RELAIS;1;1;-1",
           "RESUME_DUMMY", "RESUME_DUMMY;9", "ZEROBYTE;x", "SET_RELAIS_DUMMY;2;1"]
    client("fuzz_relay_client", REL_COMMANDS + odd)


def sensor_client():
    client("fuzz_sensor_client", MCU_QUERIES + MCU_COMMANDS + ["GET_TEMP;1", "RESET_IN;x"])


if __name__ == "__main__":
    link_protocol()
    server_links()
    relay_client()
    sensor_client()
