#!/usr/bin/env python3
"""Builds the Windows Installer package of Ardentix.exe with wixl (msitools).

    make_msi.py --wxs installer/package/ardentix.wxs --exe Ardentix.exe
                --out Ardentix.msi --version 1.0.0 --arch x86|x64
                --commit HASH --epoch SECONDS

The package's codes are name-based UUIDs (version 5): the product code from
the version, the architecture and the commit, the package code from those and
the executable's bytes, the components' codes from the architecture alone (a
component keeps its code from version to version). Nothing random and no time
of the build enters the package: the executable is packed with the commit's
time as its time stamp, and the summary information's times and package code,
which wixl sets from the clock and at random, are pinned afterwards
(msi_summary.py). Two builds of one commit give the same bytes.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The namespace of every code derived here, and the code that every version
# of the package shares (fixed for good: it is how a newer package finds the
# one it replaces).
NAMESPACE = uuid.UUID("9d3c41f6-1f0e-4c57-8a7e-2f6b0c5d9e11")
UPGRADE_CODE = "{5B0E7D1C-3A44-5F2E-9C61-2D8A4B7E0F13}"


def code(*parts: str) -> str:
    return "{" + str(uuid.uuid5(NAMESPACE, "\n".join(parts))).upper() + "}"


def run(args: list[str], **kwargs) -> None:
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"make_msi: {' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--arch", choices=["x86", "x64"], required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args()

    exe_digest = hashlib.sha256(Path(args.exe).read_bytes()).hexdigest()
    product_code = code("product", args.version, args.arch, args.commit)
    package_code = code("package", args.version, args.arch, args.commit, exe_digest)
    out = Path(args.out).resolve()

    with tempfile.TemporaryDirectory(prefix="ardentix-msi-") as work:
        staged = Path(work) / "Ardentix.exe"
        shutil.copyfile(args.exe, staged)
        os.utime(staged, (args.epoch, args.epoch))
        partial = Path(work) / "Ardentix.msi"
        defines = {
            "UpgradeCode": UPGRADE_CODE,
            "Version": args.version,
            "ProductCode": product_code,
            "PackageCode": package_code,
            "ProgramComponent": code("component", "program", args.arch),
            "MarkComponent": code("component", "package value", args.arch),
            "Exe": staged.name,  # wixl takes sources relative to its folder
            "Win64": "yes" if args.arch == "x64" else "no",
        }
        wixl = ["wixl", "--arch", args.arch, "--output", str(partial)]
        for name, value in defines.items():
            wixl += ["--define", f"{name}={value}"]
        # The cabinet's time stamps are local times: UTC, wherever it is built.
        run(wixl + [str(Path(args.wxs).resolve())], cwd=work, env={**os.environ, "TZ": "UTC"})

        # wixl drops IncludeMaximum: the row that finds the products this
        # package replaces is written again with it (256 + 512: versions from
        # 0.0.0 up to and including this one, so that another build of the
        # same version replaces it too). Attributes is part of the row's key,
        # hence a delete and an insert.
        run(["msibuild", str(partial),
             "-q", "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'OLDERVERSIONBEINGUPGRADED'",
             "-q", "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMin`, `VersionMax`, `Attributes`, "
                   f"`ActionProperty`) VALUES ('{UPGRADE_CODE}', '0.0.0', '{args.version}', 768, "
                   "'OLDERVERSIONBEINGUPGRADED')"])
        run([sys.executable, str(HERE / "msi_summary.py"), str(partial),
             "--package-code", package_code, "--epoch", str(args.epoch)])
        out.parent.mkdir(parents=True, exist_ok=True)
        shutil.move(partial, out.with_suffix(".msi.new"))
        os.replace(out.with_suffix(".msi.new"), out)
    print(f"make_msi: {out.name} {args.version} ({args.arch}), product code {product_code}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
