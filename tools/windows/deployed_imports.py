#!/usr/bin/env python3
"""Checks that Windows finds every DLL that the deployed program and its libraries import.

Windows looks for a program's DLLs, and for those of the libraries it loads later (Qt's plugins and
QML modules in the subfolders), in the program's own folder and then in its system folders (the
program takes the working folder out of the search, and PATH is no place for them). So each DLL
that a deployed .exe or .dll imports must lie in the program's folder, or be one that Windows
itself provides: the names below, the libraries that Qt and the MinGW runtime import from
Windows, and the API sets (api-ms-win-*, ext-ms-win-*) that Windows resolves itself.

Prints each missing DLL with the files that import it and fails; otherwise prints how many files
and imports it checked.

    deployed_imports.py PROGRAM_FOLDER OBJDUMP
"""
import os
import subprocess
import sys

WINDOWS_DLLS = {
    name.lower()
    for name in """
    advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d9.dll
    d3d11.dll d3d12.dll dcomp.dll dnsapi.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll
    imm32.dll iphlpapi.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll ole32.dll
    oleacc.dll oleaut32.dll opengl32.dll rpcrt4.dll secur32.dll setupapi.dll shcore.dll
    shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winhttp.dll
    winmm.dll winspool.drv ws2_32.dll wtsapi32.dll
    """.split()
}
API_SET_PREFIXES = ("api-ms-win-", "ext-ms-win-")


def is_windows_dll(name):
    lowered = name.lower()
    return lowered in WINDOWS_DLLS or lowered.startswith(API_SET_PREFIXES)


def imports(objdump, path):
    output = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                            text=True).stdout
    return [line.split("DLL Name:")[1].strip() for line in output.splitlines()
            if "DLL Name:" in line]


def main():
    folder, objdump = sys.argv[1:]
    beside = {name.lower() for name in os.listdir(folder)
              if os.path.isfile(os.path.join(folder, name))}
    missing = {}  # DLL name -> the files that import it
    files = 0
    count = 0
    for parent, _, names in os.walk(folder):
        for name in sorted(names):
            if not name.lower().endswith((".exe", ".dll")):
                continue
            path = os.path.join(parent, name)
            files += 1
            for dll in imports(objdump, path):
                count += 1
                if dll.lower() not in beside and not is_windows_dll(dll):
                    missing.setdefault(dll, []).append(os.path.relpath(path, folder))
    if files == 0:
        sys.exit(f"no .exe or .dll in {folder}")
    for dll, importers in sorted(missing.items()):
        print(f"missing {dll}, imported by {', '.join(importers)}", file=sys.stderr)
    if missing:
        sys.exit(1)
    print(f"{count} imports of {files} files: each one deployed beside the program or Windows' own")


if __name__ == "__main__":
    main()
