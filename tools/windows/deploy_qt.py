#!/usr/bin/env python3
"""Deploys Qt beside Windows programs built with the GUI toolchain, as tools/windows/gui.sh's
deploy step does: the QML modules that qmlimportscanner finds in the application's QML (and the
modules those import), the Windows platform plugin and the SVG image plugin, a qt.conf, every DLL
that a deployed file imports and that Qt or the MinGW runtime provides (until nothing new is
named), and all of it stripped.

    deploy_qt.py DEPLOY_FOLDER TOOLCHAIN_PREFIX SOURCE_FOLDER [MODULE...]

DEPLOY_FOLDER already holds the programs; SOURCE_FOLDER holds the QML that qmlimportscanner
reads. Prints the QML modules and the libraries it deployed; fails (exit status 1) when the
deployment lacks QtQuick.Controls.Material, a MODULE named (say QtQuick.Dialogs) or
Qt6Quick.dll.
"""
import json
import os
import shutil
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"
STRIP = "x86_64-w64-mingw32-strip"


def qml_modules(source, qml_root):
    try:
        libexec = subprocess.run(["qtpaths6", "--query", "QT_HOST_LIBEXECS"],
                                 capture_output=True, text=True).stdout.strip()
    except OSError:
        libexec = ""
    libexec = libexec or "/usr/lib/qt6/libexec"
    scanned = subprocess.run([os.path.join(libexec, "qmlimportscanner"), "-rootPath", source,
                              "-importPath", qml_root], check=True, capture_output=True,
                             text=True).stdout
    root = os.path.realpath(qml_root)
    modules = set()
    for entry in json.loads(scanned):
        path = entry.get("path")
        if entry.get("type") == "module" and path and \
                os.path.realpath(path).startswith(root + os.sep):
            modules.add(os.path.relpath(os.path.realpath(path), root))
    return root, sorted(modules)


def copy_modules(root, modules, target):
    for module in modules:
        for folder, subfolders, files in os.walk(os.path.join(root, module)):
            # another module's folder is copied only when that module is imported
            subfolders[:] = [s for s in subfolders
                             if not os.path.exists(os.path.join(folder, s, "qmldir"))]
            destination = os.path.join(target, os.path.relpath(folder, root))
            os.makedirs(destination, exist_ok=True)
            for name in files:
                if name.endswith((".debug", ".a", ".prl")) or name.endswith("d.dll") and \
                        os.path.exists(os.path.join(folder, name[:-5] + ".dll")):
                    continue
                shutil.copy2(os.path.join(folder, name), destination)


def copy_libraries(deploy, bin_folder):
    pending = [os.path.join(folder, name) for folder, _, names in os.walk(deploy)
               for name in names if name.endswith((".exe", ".dll"))]
    copied = []
    while pending:
        output = subprocess.run([OBJDUMP, "-p", pending.pop()], check=True, capture_output=True,
                                text=True).stdout
        for line in output.splitlines():
            if "DLL Name:" not in line:
                continue
            name = line.split("DLL Name:")[1].strip()
            if name not in copied and os.path.isfile(os.path.join(bin_folder, name)):
                copied.append(name)
                shutil.copy2(os.path.join(bin_folder, name), deploy)
                pending.append(os.path.join(deploy, name))
    return sorted(copied)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    deploy, prefix, source = sys.argv[1:4]
    root, modules = qml_modules(source, os.path.join(prefix, "qml"))
    copy_modules(root, modules, os.path.join(deploy, "qml"))
    names = [m.replace(os.sep, ".") for m in modules]
    print("QML modules: " + " ".join(names))
    for required in ["QtQuick.Controls.Material"] + sys.argv[4:]:
        if required not in names:
            sys.exit("qmlimportscanner found no " + required)
    for kind, name in (("platforms", "qwindows.dll"), ("imageformats", "qsvg.dll")):
        os.makedirs(os.path.join(deploy, "plugins", kind), exist_ok=True)
        shutil.copy2(os.path.join(prefix, "plugins", kind, name),
                     os.path.join(deploy, "plugins", kind))
    with open(os.path.join(deploy, "qt.conf"), "w") as conf:
        conf.write("[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\n")
    libraries = copy_libraries(deploy, os.path.join(prefix, "bin"))
    print("libraries: " + " ".join(libraries))
    if "Qt6Quick.dll" not in libraries:
        sys.exit("the deployment found no Qt6Quick.dll")
    binaries = [os.path.join(folder, name) for folder, _, names in os.walk(deploy)
                for name in names if name.endswith((".exe", ".dll"))]
    subprocess.run([STRIP, "--strip-unneeded"] + binaries, check=True)


if __name__ == "__main__":
    main()
