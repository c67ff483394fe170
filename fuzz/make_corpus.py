#!/usr/bin/env python3
# make_corpus: writes the small seed corpora in fuzz/corpus/<target>/: a few valid files of each
# kind the readers meet, and a few damaged ones next to them, so a short run starts from inputs
# that already reach deep into each reader. Run by hand after changing a format; the output is
# committed. Owns only fuzz/corpus/.
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


# --- release feed ----------------------------------------------------------------------------
def feed_seeds():
    rev = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"
    sig = "A" * 86 + "=="
    good = ('{"product":"hask","channel":"linux","version":"1.4.1","revision":"%s","signature":"%s",'
            '"bytes":12345,"commit":"abc","url":"/hask-1.4.1-linux.tar.xz"}' % (rev, sig))
    put("feed", "typical", '{"releases":[{"product":"mirl","channel":"linux","version":"2"},%s]}' % good)
    put("feed", "other_channel", '{"releases":[{"product":"hask","channel":"mac","version":"9","url":"/x.dmg"}]}')
    put("feed", "damaged", '{"releases":[{"product":"hask","channel":"linux","version":"\\u0000","revision":5,'
                           '"url":"https://releases.pennfold.app@x/y","signature":"A=A="}],"releases":1}')
    put("feed", "portal", "<!doctype html><html><body>Sign in</body></html>")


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


# --- rig files -------------------------------------------------------------------------------
RIG_TYPICAL = '{"format":"pennfold.rig","version":1,"rev":7,"key":"alsa:hw:CARD=Quad","device":{"api":"alsa","name":"Quad Capture","channels":6,"channelNames":["Mic L","Mic R","","","",""]},"activeScene":1,"appScenes":{"hask":{"scene":1,"at":820000100}},"scenes":[{"id":"DE737AE0-A220-4377-A94E-A5918B523058","name":"scene 1","glyph":"♗","masterGain":1,"updatedAt":820000000,"author":"hask","channels":[{"id":"12043FE8-BE61-4D36-AC5C-8AE83A5D99FF","kind":{"input":{"channel":0}},"label":"","gain":1,"pan":0,"muted":false,"link":true},{"id":"BF3E9A66-9589-4958-BBAD-8C25F551593E","kind":{"input":{"channel":1}},"label":"","gain":1,"pan":0,"muted":false,"link":false},{"id":"B17D1B50-E31C-405F-BA06-B2A42F307377","kind":{"input":{"channel":2}},"label":"Gtr é","gain":0.5,"pan":0,"muted":true,"link":false},{"id":"A81D409C-BFAA-420B-9017-58ED81DFB639","kind":{"input":{"channel":3}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"4607B7A7-9316-4EE5-B2EC-027F3BA162BF","kind":{"input":{"channel":4}},"label":"","gain":1,"pan":-0.25,"muted":true,"link":false},{"id":"C37E359E-AB33-4581-85FA-0F4A093B92D3","kind":{"input":{"channel":5}},"label":"","gain":1,"pan":0,"muted":true,"link":false}]},{"id":"AAE1AD02-AA9C-4E20-BB5F-A90E4909B90D","name":"scene 2","glyph":"❦","fresh":true,"masterGain":1,"updatedAt":820000000,"author":"hask","channels":[{"id":"32CA04B4-1EE8-45D3-BD38-96F70E36D3AC","kind":{"input":{"channel":0}},"label":"","gain":1,"pan":0,"muted":false,"link":true},{"id":"9123D0D0-053B-444E-AD9E-1C9AC66D6FB5","kind":{"input":{"channel":1}},"label":"","gain":1,"pan":0,"muted":false,"link":false},{"id":"C215046F-82E3-4D6C-85B1-CE44E6A0AB34","kind":{"input":{"channel":2}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"2508EBA1-168B-433F-A372-E958AB88D754","kind":{"input":{"channel":3}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"F1B1E38F-7E47-449A-A27C-222A39A770C8","kind":{"input":{"channel":4}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"CD1993E7-1A1A-4E87-A751-EDE712D85FE6","kind":{"input":{"channel":5}},"label":"","gain":1,"pan":0,"muted":true,"link":false}]},{"id":"7109644F-9DFA-4A86-9E37-6C266C2B90AB","name":"scene 3","glyph":"♨","fresh":true,"masterGain":1,"updatedAt":820000000,"author":"hask","channels":[{"id":"9AA654C8-2CF0-40BE-B32C-FAEE21158968","kind":{"input":{"channel":0}},"label":"","gain":1,"pan":0,"muted":false,"link":true},{"id":"1F1D92A3-A83B-4AC3-968E-2C3E343D7FE6","kind":{"input":{"channel":1}},"label":"","gain":1,"pan":0,"muted":false,"link":false},{"id":"377E4C39-A66E-4028-B534-9D38093FA04E","kind":{"input":{"channel":2}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"23C77ECF-73C3-4267-A68E-5175D7E45271","kind":{"input":{"channel":3}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"6B93CED0-DA98-4FDC-BFB2-AC24175D07E7","kind":{"input":{"channel":4}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"C66F3555-047E-4D57-A8F1-05AA1AC81B1B","kind":{"input":{"channel":5}},"label":"","gain":1,"pan":0,"muted":true,"link":false}]},{"id":"4CA1F747-6F6E-4D59-8782-C2AA97CE4195","name":"scene 4","glyph":"☯","fresh":true,"masterGain":1,"updatedAt":820000000,"author":"hask","channels":[{"id":"EA599F76-1878-4059-AFA8-1B7162034FCF","kind":{"input":{"channel":0}},"label":"","gain":1,"pan":0,"muted":false,"link":true},{"id":"BFAC7E21-526A-400A-8C03-DC51F7FE68E0","kind":{"input":{"channel":1}},"label":"","gain":1,"pan":0,"muted":false,"link":false},{"id":"5B667958-94B7-422E-B3E9-4B1B6F62FEEB","kind":{"input":{"channel":2}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"7AAF10C1-A820-41C5-8227-7EB72751544D","kind":{"input":{"channel":3}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"86055205-C13A-43B2-AF9E-C2ADAAB986C3","kind":{"input":{"channel":4}},"label":"","gain":1,"pan":0,"muted":true,"link":false},{"id":"087BC1DA-F634-48A9-80DF-31B1F36A5347","kind":{"input":{"channel":5}},"label":"","gain":1,"pan":0,"muted":true,"link":false}]}],"writer":{"app":"hask","platform":"linux","version":"","instance":"01234567'


def rig_seeds():
    put("rig", "typical", RIG_TYPICAL)
    put("rig", "newer", RIG_TYPICAL.replace('"version":1', '"version":2', 1))
    put("rig", "extras", RIG_TYPICAL.replace('"rev":7,', '"rev":7,"future":{"a":[1,2,{"b":null}]},', 1)
        .replace('"channels":6,', '"channels":6,"clock":"int",', 1)
        .replace('"label":"","gain":1,"pan":0,', '"label":"","gain":1,"pan":0,"fx":[true],', 1))
    put("rig", "cut", RIG_TYPICAL[:1500])
    put("rig", "ranges", '{"format":"pennfold.rig","version":1,"rev":-5,"key":"file:x","device":{"api":"file",'
        '"name":"x","channels":900,"channelNames":[1,"\\ud800"]},"activeScene":7,"scenes":[{"masterGain":1e9,'
        '"channels":[{"kind":{"input":{"channel":70}},"gain":-1,"pan":5,"muted":3,"link":true}]}]}')


# --- rack files --------------------------------------------------------------------------------
def fxrack_seeds():
    put("fxrack", "typical", "order=0 1 8 2 3 4 5 6 7\nvoice_on=1\nheat=0.5000\ntone=-0.2500\ngate=1\n"
        "gate_db=-34.0\npolish_chain=vocal\nvocal_focus=0.3000\nvocal_seed=-6.00\nvst3_0=/usr/lib/vst/a.so\n"
        "vst3_on_0=1\nvst3_1=\nvst3_on_1=0\nsweep=0.3000\nlimit_on=1\nlimit_db=-1.0\na4=440.0\neq_on=1\n"
        "eq_lc=80.0\neq_hc=12000.0\neq_low=3.0\neq_mid=-4.5\neq_mid_hz=1200.0\neq_high=2.0\n")
    put("fxrack", "damaged", "order=0 1 1 2 3 4 5 6 7\nheat=nan\ntone=1e999\ngate_db=-1e30\nvst3_9=/x\n"
        "vst3_on_-1=1\norder=8 7 6 5 4 3 2 1\nlimit_db=\neq_mid_hz=-5\na4=99999\n=\nnoequals\r\n")


# --- the decoder's general route -------------------------------------------------------------
# The first byte picks the extension (fuzz_decode.cpp's order); the rest is the file.
DECODE_KINDS = [".mp3", ".m4a", ".aac", ".flac", ".wma", ".ogg", ".opus", ".aif", ".caf", ".wav"]


def decode_seeds():
    kind = {k: bytes([i]) for i, k in enumerate(DECODE_KINDS)}
    # WAVs the RIFF reader leaves to the general route: 12-bit samples, a vendor's sub-format, and
    # a 64-channel header whose fact chunk claims 16.7 million frames while its open-ended data
    # holds less than one frame.
    put("decode", "wav_12bit", kind[".wav"] + wav(1, 1, 8000, 12, 16))
    vendor = wav(1, 1, 8000, 24, 10, extensible=True).replace(bytes([0x00, 0x38, 0x9B, 0x71]), b"\x55\x38\x9B\x71")
    put("decode", "wav_vendor_guid", kind[".wav"] + vendor)
    claim = wav(1, 64, 48000, 32, 0, extensible=True, extra=chunk(b"fact", struct.pack("<I", 1 << 24)),
                data_size=0xFFFFFFFF) + bytes(23)
    put("decode", "wav_claims_gigabytes", kind[".wav"] + claim)
    ffmpeg = shutil.which("ffmpeg")
    if not ffmpeg:
        return
    codecs = {".mp3": ["-c:a", "libmp3lame", "-b:a", "8k"], ".m4a": ["-c:a", "aac", "-b:a", "8k"],
              ".aac": ["-c:a", "aac", "-b:a", "8k", "-f", "adts"], ".flac": ["-c:a", "flac"],
              ".wma": ["-c:a", "wmav2", "-b:a", "24k"], ".ogg": ["-c:a", "libvorbis", "-q:a", "0"],
              ".opus": ["-c:a", "libopus", "-b:a", "6k"], ".aif": ["-c:a", "pcm_s16be", "-f", "aiff"],
              ".caf": ["-c:a", "pcm_s16le", "-f", "caf"]}
    with tempfile.TemporaryDirectory() as tmp:
        for ext, codec in codecs.items():
            out = os.path.join(tmp, "seed" + ext)
            cmd = [ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.05",
                   "-ar", "8000", "-ac", "1", "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact"]
            if subprocess.run(cmd + codec + [out]).returncode != 0:
                continue
            with open(out, "rb") as f:
                put("decode", ext[1:], kind[ext] + f.read())


# --- chains, marks, favourites, racks, drops, user folders, splits ------------------------------
def chain_seeds():
    put("chain", "typical", '{"chain":1,"name":"evening","links":[\n  {"file":"a.wav","in":0,"out":-1,"slide":0},\n'
        '  {"file":"b.wav","in":0.01,"out":0.02,"slide":0.005}\n]}\n')
    put("chain", "gaps", '{"chain":1,"links":[{"file":"a.wav"},{"file":"b.wav","slide":-2},{"file":"a.wav","slide":-1e300}]}')
    put("chain", "many", '{"chain":1,"links":[' + ",".join('{"file":"a.wav","slide":-0.5}' for _ in range(40)) + "]}")
    put("chain", "odd", '{"chain":true,"name":"\\u00e9\\u0000x","links":[{"file":""},3,{"file":"../x/b.wav","in":-5,'
        '"out":1e308,"slide":"1"},{"file":"nested.chain"},{"file":"/abs/missing.wav"}]}')
    put("chain", "not_a_chain", '{"links":[{"file":"a.wav"}]}')


def marks_seeds():
    put("marks", "typical", "0.100000 0.900000\t/m/a.wav\n0.000000 0.500000\t/m/b c.wav\n\f4\t/m/a.wav\n-2\t/m/b c.wav\n")
    put("marks", "damaged", "0.1\t/a\nx y\t/b\n0.2 0.3\t\n0.2 0.3 /c\nnan inf\t/d\r\n" + "9" * 900 + "\t/e\n"
        "\f99999999999\t/a\n\t/b\n1\t/a\n")


def favs_seeds():
    put("favs", "typical", "/home/someone\n/home/someone/Music\n/\n\f3|/home/someone/Music/a.wav\n9|/srv/x\n")
    put("favs", "damaged", "/a\n\n  \n/b \t\r\n" + "/" + "x" * 600 + "\nrelative\n\f0|/zero\n5x/no\n7|\n1|/a|b\n")


def rackfile_seeds():
    with open(os.path.join(OUT, "fxrack", "typical"), "rb") as f:
        put("rackfile", "typical", f.read())
    put("rackfile", "long_lines", "vst3_0=/" + "p" * 1500 + "=vst3_1=/x.so\norder=8 7 6 5 4 3 2 1 0\n")
    put("rackfile", "damaged", "order=0 1 1\nheat=nan\n=\nnoequals\r\nvst3_on_3=1\nvst3_3=\nlimit_db=-1e9\n")


def droplist_seeds():
    put("droplist", "typical", "file:///home/someone/Music/a%20b.wav\r\nfile://localhost/tmp/x.flac\r\n")
    put("droplist", "damaged", "# comment\nfile:///a%00b\nfile://otherhost/x\nhttp://x/y\nfile:///%zz\n"
        "  file:///with%2Fslash?query#frag  \nfile://\n\0file:///after-nul\n")


def userdirs_seeds():
    put("userdirs", "typical", '# written by the desktop\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_MUSIC_DIR="$HOME/Music"\n'
        'XDG_DOCUMENTS_DIR="/srv/docs/"\n')
    put("userdirs", "damaged", b'XDG_MUSIC_DIR="$HOME/Tunes\0/x"\nXDG_MUSIC_DIR=$HOME/a\\ b # c\n'
        b'XDG_DOCUMENTS_DIR="relative"\n  XDG_DESKTOP_DIR="$HOMEX"\r\nXDG_MUSIC_DIR_OLD="/no"\n')


def split_seeds():
    def at(ms):
        return struct.pack("<H", ms)
    put("split", "s16_stereo", at(25) + wav(1, 2, 1000, 16, 50))
    put("split", "f32_mono", at(30) + wav(3, 1, 1000, 32, 60))
    put("split", "s24_ext", at(20) + wav(1, 2, 1000, 24, 40, extensible=True))
    put("split", "near_the_end", at(48) + wav(1, 1, 1000, 8, 50))
    put("split", "open_ended", at(25) + wav(1, 2, 1000, 16, 50, data_size=0xFFFFFFFF))

# --- broadcast stream ------------------------------------------------------------------------
def pf_frame(ftype, payload):
    return struct.pack(">I", 4 + len(payload)) + b"PF" + bytes([1, ftype]) + payload


def stream_seeds():
    hello = ('{"app":"hask","an":"Hask","kind":"monitor","dev":"box","sid":"0a1b2c3d","codec":"pcm16",'
             '"ch":2,"rate":48000,"frames":480,"tref":"in","latNs":0,"idx":0,"os":"windows"}').encode()
    audio = bytes([1, 2, 0, 1]) + struct.pack(">IIQQ", 0, 480, 0, 0) + bytes(1920)
    silent = bytes([1, 2, 0, 2]) + struct.pack(">IIQQ", 1, 480, 480, 10000000)
    put("stream", "conversation", pf_frame(1, hello) + pf_frame(3, b'{"state":"live"}') + pf_frame(2, audio)
        + pf_frame(2, silent) + pf_frame(0x12, bytes(24)) + pf_frame(4, b""))
    put("stream", "subscribe_probe", pf_frame(0x10, b'{"app":"hask","an":"Hask","dev":"box","probe":true}')
        + pf_frame(0x11, b"12345678"))
    put("stream", "bad_magic", b"\x00\x00\x00\x04PG\x01\x04")
    put("stream", "too_long", b"\x00\x00\x20\x00PF\x01\x02")
    put("stream", "frames_over_bytes",
        pf_frame(2, bytes([1, 2, 0, 0]) + struct.pack(">IIQQ", 0, 4096, 0, 0) + bytes(64)))


# Seeds are written over in place: the folders also hold seeds kept by hand (vst_elf, text, annot,
# a rig file), which a fresh folder would lose.
if __name__ == "__main__":
    json_seeds()
    osc_seeds()
    wav_seeds()
    text_seeds()
    preferences_seeds()
    rig_seeds()
    fxrack_seeds()
    decode_seeds()
    chain_seeds()
    marks_seeds()
    favs_seeds()
    rackfile_seeds()
    droplist_seeds()
    userdirs_seeds()
    split_seeds()
    stream_seeds()
    feed_seeds()
