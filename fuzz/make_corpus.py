#!/usr/bin/env python3
# make_corpus: writes the small seed corpora in fuzz/corpus/<target>/: a few valid files of each
# kind the readers meet, and a few damaged ones next to them, so a short run starts from inputs
# that already reach deep into each reader. Run by hand after changing a format; the output is
# committed. Owns only fuzz/corpus/.
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


# --- JSON ------------------------------------------------------------------------------------
def json_seeds():
    put("json", "object", '{"a":[1,2.5e3,-0,1e-7,"x\\u00e9\\ud83c\\udfb5"],"b":{"c":null,"d":true,"e":false}}')
    put("json", "deep", "[" * 64 + "]" * 64)
    put("json", "too_deep", "[" * 65 + "]" * 65)
    put("json", "bom_string", b"\xef\xbb\xbf\"caf\xc3\xa9 \\t\\n\\\"\"")
    put("json", "numbers", "[0,-1,9007199254740993,1.7976931348623157e308,1e309,4.9e-324,3.4028235e38,-0.0]")
    put("json", "bad_utf8", b'{"k":"\xc3\x28\xed\xa0\x80\xf4\x90\x80\x80"}')
    put("json", "cut", '{"takes":[{"file":"a.wav","start":1')


# --- OSC -------------------------------------------------------------------------------------
def osc_str(s):
    b = s.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def osc(address, *args):
    tags, body = ",", b""
    for a in args:
        if isinstance(a, str):
            tags, body = tags + "s", body + osc_str(a)
        elif isinstance(a, bool):
            tags += "T" if a else "F"
        elif isinstance(a, int):
            tags, body = tags + "i", body + struct.pack(">i", a)
        else:
            tags, body = tags + "f", body + struct.pack(">f", a)
    return osc_str(address) + osc_str(tags) + body


def osc_seeds():
    put("osc", "fn_record", osc("/pennfold/hask/fn/record", '{"confirm":true}'))
    put("osc", "fn_plain", osc("/pennfold/hask/fn/set", "threshold_db", -40.0))
    put("osc", "route_capture", osc("/pennfold/hask/gate/threshold_db", -40.0))
    put("osc", "route_bool", osc("/pennfold/hask/gate/hold", True))
    put("osc", "state_set", osc("/pennfold/hask/s/armed", 1))
    put("osc", "ping", osc("/pennfold/hask/ping"))
    put("osc", "describe", osc("/pennfold/hask/describe"))
    inner = osc("/pennfold/hask/transport/stop")
    put("osc", "bundle", osc_str("#bundle") + struct.pack(">Q", 1) + struct.pack(">i", len(inner)) + inner)
    put("osc", "bus_gate", osc("/pennfold/hask/event", "gate", '{"open":1,"level_db":-20.5}'))
    put("osc", "cut_tags", osc_str("/pennfold/hask/fn/set") + b",sif")


# --- WAV -------------------------------------------------------------------------------------
def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def wav(tag, channels, rate, bits, frames, extensible=False, extra=b"", data_size=None):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, rate, rate * align, align, bits)
    if extensible:
        guid = struct.pack("<H", tag) + bytes([0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
        fmt += struct.pack("<HHI", 22, bits, 3) + guid
    body = bytes((i * 37) & 0xFF for i in range(frames * align))
    data = b"data" + struct.pack("<I", len(body) if data_size is None else data_size) + body
    riff = b"WAVE" + chunk(b"fmt ", fmt) + extra + data
    return b"RIFF" + struct.pack("<I", len(riff)) + riff


def wav_seeds():
    put("wav", "s16_stereo", wav(1, 2, 48000, 16, 32))
    put("wav", "s24_stereo", wav(1, 2, 44100, 24, 16))
    put("wav", "u8_mono", wav(1, 1, 8000, 8, 40))
    put("wav", "f32_ext", wav(3, 2, 96000, 32, 8, extensible=True))
    put("wav", "s32_six", wav(1, 6, 48000, 32, 4))
    put("wav", "odd_chunk", wav(1, 2, 48000, 16, 8, extra=chunk(b"LIST", b"INFOabc")))
    put("wav", "open_ended", wav(1, 2, 48000, 16, 8, data_size=0xFFFFFFFF))
    put("wav", "header_only", wav(1, 2, 48000, 16, 0))


# --- settings, library files -----------------------------------------------------------------
def text_seeds():
    put("settings", "typical", "threshold_db = -40\npre_roll = 1.5\npost_roll=2\nsample_rate = 48000\n"
        "bit_depth = 24\nlibrary_dir = /home/someone/Music/hask\ndevice = hw:1,0\n")
    put("settings", "edges", "  threshold_db=-1e999\nsample_rate = 12345\nunknown = 3\r\ndevice = \n"
        "library_dir = " + "x" * 300 + "\nthreshold_db = nan\n")
    put("settings", "nul_line", b"pre_roll = 1\nbit\0_depth = 16\npost_roll = 0.5")

    put("session", "manifest", '{\n  "app": "hask",\n  "platform": "windows",\n  "sample_rate": 48000,\n'
        '  "bit_depth": 24,\n  "takes": [\n'
        '    { "file": "2026-03-14 101500-b3k9q2.wav", "id": "b3k9q2", "start": 0, "end": 96000, "seconds": 2.000 },\n'
        '    { "file": "loose.wav", "id": "c4m2z1", "start": 96000, "end": 144000, "seconds": 1.000 }\n  ]\n}\n')
    put("session", "damaged", '{"sample_rate": 4.8e4, "takes": [{"file": "loose.wav", "id": "c4m2z1", "start": 1,'
        ' {"file":"x\\"}.wav"}, "]", {"end": 3}')
    put("session", "name_edit", '{"name":"evening \\u00e9","takes":[],"sample_rate":-1}')

    put("ref", "typical", "hask-ref 1\nsource=/srv/audio/source file.wav\nrate=48000\nframes=960000\n"
        "take=0 48000\ntake=96000 144000\n")
    put("ref", "relative", "hask-ref 1\r\nsource=../shared/a.wav\r\nrate=-5\r\nframes=99999999999999999999\r\n"
        "take=5 5\r\ntake=9 3\r\ntake=x y\r\n")

    put("layers", "typical", "hask-layers 1\nlayer=./2026-03-14/101500/over.wav|./2026-03-14/100000/base.wav|4800|48000.000\n"
        "layer=/elsewhere/third.wav|./2026-03-14/101500/over.wav|-96|44100.000\n")
    put("layers", "damaged", "hask-layers 1\nlayer=a|b|c|1|2\nlayer=|x|1|0\nlayer=a|b||48000\nlayer=a|b|1|nan\n"
        "layer=p|p|0|48000\n")

    put("bus", "typical", '{ "gain_db": -3.00, "pan": 0.250, "low_db": 2.00, "high_db": -1.50, '
        '"heat": 0.100, "tone": 0.000, "bypass": 0 }\n')
    put("bus", "edges", '{"gain_db": 1e40, "pan": -inf, "heat": nan, "tone": "0.5", "bypass": 2, "low_db":')


def preferences_seeds():
    put("preferences", "typical", "hask.version_seen=1.4.0\nhask.training_done=first,shape\n"
        "hask.training_unseen=shape\nother.theme=dark\n")
    put("preferences", "damaged", "# note\r\na=1\na=2\nb\n=x\n;c=3\nurl=a=b\n" + "k=" + "x" * 4197 + "tail=1\n"
        + "z" * 96 + "=1\n" + "v=" + "y" * 4096 + "\n")
    put("preferences", "many", "".join("k%d=%d\n" % (i, i) for i in range(300)))

if __name__ == "__main__":
    shutil.rmtree(OUT, ignore_errors=True)
    json_seeds()
    osc_seeds()
    wav_seeds()
    text_seeds()
    preferences_seeds()
