#!/usr/bin/env python3
"""Compiles every C++ file of the Windows build for x86_64 Windows, syntax only.

Nobody can build or run the Windows program on these machines, so its code
would rot unseen. MinGW-w64 still checks it: each translation unit the program
and its modules are made of (the lists and definitions the CMake project
writes to windows_sources/, the moc output of the build included) is compiled
with _WIN32, WIN32 and UNICODE as the Windows build has them, against
MinGW's Windows headers and the C++ headers of the libraries used.

The Qt and library headers are this machine's. Qt's headers are the same on
every system but for the configuration headers its build generates (qconfig.h,
qtcore-config.h and their like, and OpenSSL's configuration.h and curl's
build header likewise): a feature switched differently in a Windows build of
Qt, or a declaration only a Windows build of Qt has, cannot be caught here.
"""
import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile

# The toast back end is written against C++/WinRT, and Debian's MinGW-w64 has
# neither those headers nor the ABI header of the notifications. Everything
# of it that can be checked lives outside this file.
EXCLUDED = {"src/platform/win/windows_toast_notifications.cpp"}

# Headers of the libraries used, found in the system's include folders. Only
# these are offered to the compiler from there: the C library's own headers
# must come from MinGW, so that Linux-only code is not passed by mistake.
SYSTEM_INCLUDE_DIRS = [pathlib.Path("/usr/include"), pathlib.Path("/usr/include/x86_64-linux-gnu")]
LIBRARY_HEADERS = ["nlohmann", "yaml-cpp", "openssl", "curl", "zlib.h", "zconf.h", "qrencode.h", "ZXing",
                   "qt6keychain", "qcoro6"]

SOURCE_ROOT = pathlib.Path(__file__).resolve().parents[2]

# Headers nearly every file includes, parsed once per target into a
# precompiled header that every file of the target is given: a file that
# forgets one of these is caught by the build of every system anyway.
COMMON_HEADERS = ["optional", "memory", "functional", "QByteArray", "QList", "QObject", "QPointer", "QString",
                  "QStringList"]
WIDGET_HEADERS = ["QPainter", "QWidget"]
COROUTINE_HEADERS = ["QCoro/QCoroTask"]


def read_manifest(path):
    sections = {}
    current = None
    for line in path.read_text().splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], [])
        elif line and current is not None:
            current.append(line)
    return sections


def library_header_dir(root):
    """One folder with links to the libraries' headers; merged where a library
    keeps part of its headers in the multiarch folder (openssl, curl)."""
    root.mkdir()
    for name in LIBRARY_HEADERS:
        found = [d / name for d in SYSTEM_INCLUDE_DIRS if (d / name).exists()]
        if not found:
            continue
        target = root / name
        if len(found) == 1:
            target.symlink_to(found[0])
            continue
        target.mkdir()
        for folder in found:
            for entry in folder.iterdir():
                if not (target / entry.name).exists():
                    (target / entry.name).symlink_to(entry)
    return root


def compile_args(manifest, std, headers):
    args = [f"-std=c++{std}", "-fsyntax-only", "-m64", "-DWIN32", "-D_WIN32", "-DUNICODE", "-D_UNICODE"]
    for d in manifest.get("definitions", []):
        args.append("-D" + d)
    for opt in manifest.get("options", []):
        # Warnings as the build has them; sanitizers and code generation do not apply.
        if opt.startswith("-W"):
            args.append(opt)
    autogen = manifest["autogen"][0]
    args += ["-I", autogen + "/include"]
    seen = set()
    for inc in manifest.get("includes", []):
        p = pathlib.Path(inc)
        if p in seen or p in SYSTEM_INCLUDE_DIRS:
            continue
        seen.add(p)
        if p.parent.name == "mkspecs":
            # The platform definitions of Qt's Windows mkspec (win32-g++).
            p = p.parent / "win32-g++"
            inc = str(p)
        if str(p).startswith("/usr/"):
            args += ["-isystem", inc]
        else:
            args += ["-I", inc]
    args += ["-isystem", str(headers)]
    return args


def precompiled_header(manifest, args, compiler, folder):
    """Arguments that give every file of the target the precompiled common
    headers; none when the header does not compile for the target."""
    includes = manifest.get("includes", [])
    headers = list(COMMON_HEADERS)
    if any(i.endswith("/QtWidgets") for i in includes):
        headers += WIDGET_HEADERS
    if any("qcoro6" in i for i in includes):
        headers += COROUTINE_HEADERS
    folder.mkdir()
    header = folder / "common.h"
    header.write_text("".join(f"#include <{h}>\n" for h in headers))
    base = [a for a in args if a != "-fsyntax-only"]
    r = subprocess.run([compiler] + base + ["-x", "c++-header", str(header), "-o", str(header) + ".gch"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        print(f"{manifest['target'][0]}: no precompiled header:\n{r.stdout}{r.stderr}")
        return []
    return ["-Winvalid-pch", "-include", str(header)]


def units(manifest):
    """(file, extra definitions) of every translation unit of one target."""
    out = []
    for line in manifest.get("sources", []):
        path, *defs = line.split("\t")
        rel = os.path.relpath(path, SOURCE_ROOT)
        if rel in EXCLUDED:
            continue
        out.append((path, [d for d in defs if d]))
    autogen = pathlib.Path(manifest["autogen"][0])
    mocs = autogen / "mocs_compilation.cpp"
    if mocs.exists():
        out.append((str(mocs), []))
    for qrc in sorted(autogen.glob("*/qrc_*.cpp")):
        out.append((str(qrc), []))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--std", default="20")
    parser.add_argument("--jobs", type=int, default=max(2, (os.cpu_count() or 2) // 2))
    parser.add_argument("--only", action="append", default=[],
                        help="compile only the files whose path contains this text (repeatable)")
    parser.add_argument("manifests", type=pathlib.Path)
    opts = parser.parse_args()

    if not opts.compiler or not os.path.exists(opts.compiler):
        print("x86_64-w64-mingw32-g++-posix not found: install g++-mingw-w64-x86-64-posix and "
              "mingw-w64-x86-64-dev (scripts/deps.sh test)")
        return 1
    manifests = sorted(opts.manifests.glob("*.txt"))
    if not manifests:
        print(f"no target lists in {opts.manifests}")
        return 1

    with tempfile.TemporaryDirectory(prefix="kiv-wincheck-") as tmp:
        headers = library_header_dir(pathlib.Path(tmp) / "include")
        jobs = []
        for m in manifests:
            manifest = read_manifest(m)
            base = compile_args(manifest, opts.std, headers)
            base = precompiled_header(manifest, base, opts.compiler,
                                      pathlib.Path(tmp) / ("pch-" + manifest["target"][0])) + base
            for path, defs in units(manifest):
                if opts.only and not any(o in path for o in opts.only):
                    continue
                jobs.append((manifest["target"][0], path, base + ["-D" + d for d in defs] + [path]))
        # A file can be in two targets (the network module's shared file): each
        # is compiled with the definitions of every target that has it.
        failures = 0

        def run(job):
            target, path, args = job
            r = subprocess.run([opts.compiler] + args, capture_output=True, text=True)
            return target, path, r

        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            for target, path, r in pool.map(run, jobs):
                if r.returncode != 0:
                    failures += 1
                    print(f"== {os.path.relpath(path, SOURCE_ROOT)} ({target})", flush=True)
                    print(r.stdout + r.stderr, flush=True)
        print(f"{len(jobs)} translation units compiled for Windows, {failures} failed; "
              f"not checked: {', '.join(sorted(EXCLUDED))}")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
