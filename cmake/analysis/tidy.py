#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""clang-tidy over sources as the build compiles them, several at a time.

Every file is checked, but a file whose check passed before on exactly the same input is
not checked again: the input is the file as clang sees it after preprocessing (itself and
every header it includes), its compile command, the .clang-tidy files of the tree and the
version of clang-tidy. The passes are kept in CACHE/clang-tidy (see scripts/cache.sh for
where CACHE is); CSERIALPORT_CACHE=off keeps none.

  tidy.py --build DIR --source-root DIR --clang-tidy PATH --clang PATH FILE...
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def cache_dir():
    setting = os.environ.get("CSERIALPORT_CACHE", "")
    if setting == "off":
        return None
    if setting:
        return os.path.join(setting, "clang-tidy")
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "cserialport", "clang-tidy")


def preprocessed(clang, entry):
    """The file as clang sees it, or None when it cannot be made (then it is checked)."""
    words = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    args, skip = [], False
    for word in words[1:]:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word in ("-c", "-MD", "-MMD"):
            continue
        args.append(word)
    run = subprocess.run([clang, "-E", "-Wno-unknown-warning-option"] + args + ["-o", "-"],
                         cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return run.stdout if run.returncode == 0 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--clang-tidy", required=True)
    parser.add_argument("--clang", required=True)
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()

    with open(os.path.join(options.build, "compile_commands.json")) as commands:
        entries = {os.path.realpath(entry["file"]): entry for entry in json.load(commands)}
    common = hashlib.sha256()
    common.update(subprocess.run([options.clang_tidy, "--version"], stdout=subprocess.PIPE).stdout)
    for top, dirs, names in os.walk(options.source_root):
        dirs[:] = sorted(d for d in dirs if d not in (".git", "build"))
        if ".clang-tidy" in names:
            path = os.path.join(top, ".clang-tidy")
            common.update(os.path.relpath(path, options.source_root).encode())
            with open(path, "rb") as config:
                common.update(config.read())
    cache = cache_dir()
    if cache:
        os.makedirs(cache, exist_ok=True)

    # The key holds no path of this checkout or its build: the same files checked in
    # another clone, or another build tree, are the same input. The longer path first: the
    # build tree may lie inside the checkout.
    places = []
    for place, label in ((options.build, b"<build>"), (options.source_root, b"<source>")):
        for form in {os.path.realpath(place), os.path.abspath(place)}:
            places.append((form.encode(), label))
    places.sort(key=lambda place: len(place[0]), reverse=True)

    def placeless(data):
        for place, label in places:
            data = data.replace(place, label)
        return data

    def check(path):
        """(path, passed, what clang-tidy said, whether it ran)"""
        entry = entries.get(os.path.realpath(path))
        key = None
        if cache and entry is not None:
            text = preprocessed(options.clang, entry)
            if text is not None:
                digest = common.copy()
                digest.update(placeless(json.dumps(entry, sort_keys=True).encode()))
                digest.update(placeless(text))
                key = os.path.join(cache, digest.hexdigest())
                if os.path.exists(key):
                    return path, True, "", False
        run = subprocess.run([options.clang_tidy, "-p", options.build, "--quiet", path],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if run.returncode == 0 and key:
            open(key, "w").close()
        return path, run.returncode == 0, run.stdout.decode(errors="replace"), True

    failed = checked = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        for path, passed, said, ran in pool.map(check, options.files):
            checked += ran
            if not passed:
                failed += 1
                print(said, end="")
    print("clang-tidy: %d files, %d checked now, %d passed before unchanged, %d failed" %
          (len(options.files), checked, len(options.files) - checked, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
