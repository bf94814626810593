#!/usr/bin/env python3
"""job_files.py check FOLDER: a completed job's folder holds its files
whole: heads.bin as long as job.json says, and its pictures. Prints the
head bytes.

job_files.py reap FOLDER LOG: reads the names of job folders put in place
in the device folder FOLDER, one a line (from inotifywait), until its input
ends; checks each, writes "NAME BYTES" to LOG and removes it. A folder that
fails the check is left, and why goes to standard error."""
import json
import os
import shutil
import sys

PICTURES = ("preview.png", "plates.png", "passes.png")


class NotWhole(Exception):
    pass


def head_bytes(folder):
    try:
        with open(os.path.join(folder, "job.json")) as f:
            expected = json.load(f)["headsFile"]["bytes"]
        heads = os.path.getsize(os.path.join(folder, "heads.bin"))
        pictures = {p: os.path.getsize(os.path.join(folder, p)) for p in PICTURES}
    except (OSError, ValueError, KeyError) as e:
        raise NotWhole(f"{folder}: {e}")
    if heads == 0 or heads != expected:
        raise NotWhole(f"{folder}: heads.bin has {heads} bytes, job.json says {expected}")
    for picture, size in pictures.items():
        if size == 0:
            raise NotWhole(f"{folder}: {picture} is empty")
    return heads


def reap(folder, log):
    with open(log, "a") as out:
        for line in sys.stdin:
            name = line.strip()
            if not name.startswith("job-"):
                continue
            path = os.path.join(folder, name)
            try:
                out.write(f"{name} {head_bytes(path)}\n")
                out.flush()
                shutil.rmtree(path)
            except NotWhole as e:
                print(e, file=sys.stderr, flush=True)


def main(args):
    if len(args) == 2 and args[0] == "check":
        try:
            print(head_bytes(args[1]))
        except NotWhole as e:
            sys.exit(str(e))
    elif len(args) == 3 and args[0] == "reap":
        reap(args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
