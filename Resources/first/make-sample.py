#!/usr/bin/env python3
# Makes the first-run sample session: one take, hask-124425.wav (48 kHz, 16-bit stereo), and the
# session.json a recorded session carries. Two plucked strings, generated with a seeded noise burst
# through a damped delay line, so the file is the same on every run. Run it from any folder.
import json, os, random, struct, wave

RATE = 48000
SECONDS = 2.0
HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "hask-124425.wav"

def pluck(freq, seconds, rng, damping=0.996):
    period = int(RATE / freq)
    line = [rng.uniform(-1.0, 1.0) for _ in range(period)]
    out = []
    for i in range(int(seconds * RATE)):
        k = i % period
        nxt = line[(k + 1) % period]
        value = line[k]
        line[k] = damping * 0.5 * (value + nxt)
        out.append(value)
    return out

def main():
    rng = random.Random(124425)
    frames = int(SECONDS * RATE)
    left = [0.0] * frames
    right = [0.0] * frames
    # (start s, frequency Hz, pan 0 left .. 1 right)
    for start, freq, pan in ((0.05, 220.0, 0.35), (0.55, 329.63, 0.65), (1.05, 293.66, 0.5)):
        note = pluck(freq, SECONDS - start, rng)
        offset = int(start * RATE)
        for i, v in enumerate(note):
            left[offset + i] += v * (1.0 - pan)
            right[offset + i] += v * pan
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    gain = 0.5 / peak
    fade = int(0.01 * RATE)
    with wave.open(os.path.join(HERE, NAME), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = bytearray()
        for i in range(frames):
            f = min(1.0, (frames - 1 - i) / fade)
            data += struct.pack("<hh", int(left[i] * gain * f * 32767), int(right[i] * gain * f * 32767))
        w.writeframes(bytes(data))
    # The manifest in the recorder's own layout; the take predates take IDs, so it has no "id".
    manifest = (
        "{\n"
        '  "app": "hask",\n'
        '  "platform": "windows",\n'
        f'  "sample_rate": {RATE},\n'
        '  "bit_depth": 16,\n'
        '  "takes": [\n'
        f'    {{ "file": {json.dumps(NAME)}, "start": 0, "end": {frames}, "seconds": {frames / RATE:.3f} }}\n'
        "  ]\n"
        "}\n"
    )
    with open(os.path.join(HERE, "session.json"), "w", newline="\n") as f:
        f.write(manifest)

if __name__ == "__main__":
    main()
