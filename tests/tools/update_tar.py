#!/usr/bin/env python3
# Writes a .tar.xz from a JSON list of entries, so tests can make the archives a release tool
# never would: names that climb out, absolute names, links leading out, device nodes, set-id files.
#   update_tar.py OUT LISTING.json
# Each entry: {"name": ..., "type": "dir"|"file"|"symlink"|"hardlink"|"char"|"fifo",
#              "data": text (file), "target": name (links), "mode": int}
import io
import json
import sys
import tarfile

TYPES = {"dir": tarfile.DIRTYPE, "file": tarfile.REGTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "char": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}


def main():
    out, listing = sys.argv[1], sys.argv[2]
    with open(listing) as f:
        entries = json.load(f)
    with tarfile.open(out, "w:xz", format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.type = TYPES[e.get("type", "file")]
            info.mode = e.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.mtime = 0
            data = None
            if info.type == tarfile.REGTYPE:
                data = e.get("data", "").encode()
                info.size = len(data)
            if "target" in e:
                info.linkname = e["target"]
            tar.addfile(info, io.BytesIO(data) if data is not None else None)


if __name__ == "__main__":
    main()
