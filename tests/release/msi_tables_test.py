#!/usr/bin/env python3
"""Reads a built Ardentix.msi back with msitools (msiinfo) and checks its
tables: the program's file and components, the Package registry value, the
custom actions that run the program's silent installation, removal and
repair (Windows Installer's, from Apps & features' Repair), where
they sit in InstallExecuteSequence and on which conditions, the upgrade rules
and the summary information.

Where the actions sit matters beyond Wine: Wine runs a deferred action
anywhere, while Windows refuses one outside the script between
InstallInitialize and InstallFinalize (error 2762), and the program must see
the Package value when it runs and still find its own file on removal.

The checks are then run on copies altered one way each (msibuild), every one
of which they must refuse, so that a check that cannot fail shows up here.

    msi_tables_test.py PACKAGE.msi --arch x86|x64 --version X.Y.Z
Exit 77 while the package is not built.
"""
import argparse
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-([0-9A-F])[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}\}")
UPGRADE_CODE = "{5B0E7D1C-3A44-5F2E-9C61-2D8A4B7E0F13}"
INSTALL_CONDITION = 'NOT REMOVE~="ALL" AND NOT REINSTALL'
REPAIR_CONDITION = 'REINSTALL AND NOT REMOVE~="ALL"'
REMOVE_CONDITION = 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE'


def table(msi: Path, name: str) -> list[dict[str, str]]:
    out = subprocess.run(["msiinfo", "export", str(msi), name], capture_output=True, text=True, check=True).stdout
    lines = out.split("\r\n") if "\r\n" in out else out.split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def summary(msi: Path) -> dict[str, str]:
    out = subprocess.run(["msiinfo", "suminfo", str(msi)], capture_output=True, text=True, check=True).stdout
    return dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)


def check(msi: Path, arch: str, version: str) -> list[str]:
    failures: list[str] = []

    def expect(condition: bool, what: str) -> None:
        if not condition:
            failures.append(what)

    win64 = arch == "x64"
    props = {row["Property"]: row["Value"] for row in table(msi, "Property")}
    expect(props.get("ProductName") == "Kestrune CA", f"ProductName is {props.get('ProductName')!r}")
    expect(props.get("Manufacturer") == "Kestrune", f"Manufacturer is {props.get('Manufacturer')!r}")
    expect(props.get("ProductVersion") == version, f"ProductVersion is {props.get('ProductVersion')!r}, not {version}")
    expect(props.get("UpgradeCode") == UPGRADE_CODE, f"UpgradeCode is {props.get('UpgradeCode')!r}")
    expect(props.get("ALLUSERS") == "1", "not a per-machine package (ALLUSERS)")
    expect(props.get("ARPNOMODIFY") == "1", "the Apps & features entry offers Modify")
    expect(props.get("ARPNOREPAIR", "0") == "0", "the Apps & features entry offers no Repair")
    product = GUID.fullmatch(props.get("ProductCode", ""))
    expect(bool(product) and product.group(1) == "5", f"ProductCode {props.get('ProductCode')!r} is not name-based")
    secure = props.get("SecureCustomProperties", "").split(";")
    expect({"NEWERVERSIONDETECTED", "OLDERVERSIONBEINGUPGRADED"} <= set(secure),
           f"the upgrade search's properties are not secure: {secure}")

    info = summary(msi)
    expect(info.get("Template") == ("x64;1033" if win64 else "Intel;1033"), f"Template is {info.get('Template')!r}")
    revision = GUID.fullmatch(info.get("Revision number (UUID)", ""))
    expect(bool(revision) and revision.group(1) == "5",
           f"the package code {info.get('Revision number (UUID)')!r} is not name-based")
    expect(info.get("Revision number (UUID)") != props.get("ProductCode"), "the package code is the product code")

    dirs = {row["Directory"]: row for row in table(msi, "Directory")}
    folder = dirs.get("INSTALLFOLDER", {})
    expect(folder.get("Directory_Parent") == ("ProgramFiles64Folder" if win64 else "ProgramFilesFolder")
           and folder.get("DefaultDir") == "Kestrune", f"the program's folder is {folder}")

    files = table(msi, "File")
    expect([(f["File"], f["Component_"], f["FileName"]) for f in files] == [("ArdentixExe", "Program", "Ardentix.exe")],
           f"the files are {files}")
    exe = msi.with_name("Ardentix.exe")
    if files and exe.exists():
        expect(files[0]["FileSize"] == str(exe.stat().st_size),
               f"the packed program has {files[0]['FileSize']} bytes, {exe} {exe.stat().st_size}")

    bit64 = 256 if win64 else 0
    registry = table(msi, "Registry")
    expect(len(registry) == 1, f"the registry rows are {registry}")
    mark = registry[0] if registry else {}
    expect((mark.get("Root"), mark.get("Key"), mark.get("Name"), mark.get("Value"), mark.get("Component_"))
           == ("2", "SOFTWARE\\Kestrune\\CA", "Package", "[ProductCode]", "PackageMark"),
           f"the Package value is {mark}")
    components = {c["Component"]: c for c in table(msi, "Component")}
    expect(set(components) == {"Program", "PackageMark"}, f"the components are {sorted(components)}")
    program = components.get("Program", {})
    expect((program.get("Directory_"), program.get("Attributes"), program.get("KeyPath"))
           == ("INSTALLFOLDER", str(bit64), "ArdentixExe"), f"the program's component is {program}")
    owner = components.get("PackageMark", {})
    expect((owner.get("Attributes"), owner.get("KeyPath")) == (str(bit64 | 4), mark.get("Registry")),
           f"the Package value's component is {owner}")
    expect(len({c.get("ComponentId") for c in components.values()}) == len(components), "two components share a code")

    actions = {a["Action"]: a for a in table(msi, "CustomAction")}
    for name, command in (("InstallCa", "/quiet"), ("RemoveCa", "/uninstall /quiet"), ("RepairCa", "/repair /quiet")):
        a = actions.get(name, {})
        # 3090 = 18 (an installed file as the program) + deferred (1024) + no
        # impersonation (2048); no "continue" bit: the exit code counts.
        expect((a.get("Type"), a.get("Source"), a.get("Target")) == ("3090", "ArdentixExe", command),
               f"the action {name} is {a}")

    rows = table(msi, "InstallExecuteSequence")
    seq = {r["Action"]: int(r["Sequence"]) for r in rows if r["Sequence"].lstrip("-").isdigit()}
    cond = {r["Action"]: r["Condition"] for r in rows}

    def order(*names: str) -> None:
        at = [seq.get(n) for n in names]
        expect(None not in at and at == sorted(at) and len(set(at)) == len(at),
               "InstallExecuteSequence is not in the order " + " < ".join(f"{n} ({seq.get(n)})" for n in names))

    order("InstallFiles", "InstallCa", "InstallFinalize")
    order("WriteRegistryValues", "InstallCa")
    order("InstallFiles", "RepairCa", "InstallFinalize")
    order("WriteRegistryValues", "RepairCa")
    order("InstallInitialize", "RemoveCa", "RemoveRegistryValues")
    order("RemoveCa", "RemoveFiles")
    # The older package's removal inside this installation's transaction.
    order("InstallInitialize", "RemoveExistingProducts", "InstallFiles")
    order("FindRelatedProducts", "LaunchConditions")
    expect(cond.get("InstallCa") == INSTALL_CONDITION, f"InstallCa runs on {cond.get('InstallCa')!r}")
    expect(cond.get("RemoveCa") == REMOVE_CONDITION, f"RemoveCa runs on {cond.get('RemoveCa')!r}")
    expect(cond.get("RepairCa") == REPAIR_CONDITION, f"RepairCa runs on {cond.get('RepairCa')!r}")
    ui = {r["Action"]: int(r["Sequence"]) for r in table(msi, "InstallUISequence")}
    expect(ui.get("FindRelatedProducts", 10**6) < ui.get("LaunchConditions", -1),
           "the UI sequence does not search for related products before the launch conditions")

    upgrade = {(u["ActionProperty"], u["VersionMin"], u["VersionMax"], u["Attributes"], u["UpgradeCode"])
               for u in table(msi, "Upgrade")}
    # 2: only detect; 256: minimum included; 512: maximum included.
    expect(upgrade == {("NEWERVERSIONDETECTED", version, "", "2", UPGRADE_CODE),
                       ("OLDERVERSIONBEINGUPGRADED", "0.0.0", version, "768", UPGRADE_CODE)},
           f"the Upgrade rows are {sorted(upgrade)}")
    launch = [(c["Condition"], c["Description"]) for c in table(msi, "LaunchCondition")]
    expect(launch == [("NOT NEWERVERSIONDETECTED", "A newer version of Kestrune CA is already installed.")],
           f"the launch conditions are {launch}")
    return failures


# Each way of getting the package wrong, and what the checks must then say.
MUTATIONS = [
    ("the installation before the registry is written",
     "UPDATE `InstallExecuteSequence` SET `Sequence` = 4500 WHERE `Action` = 'InstallCa'",
     "WriteRegistryValues"),
    ("the installation after InstallFinalize",
     "UPDATE `InstallExecuteSequence` SET `Sequence` = 6700 WHERE `Action` = 'InstallCa'",
     "InstallFinalize"),
    ("the removal after the registry value is gone",
     "UPDATE `InstallExecuteSequence` SET `Sequence` = 2700 WHERE `Action` = 'RemoveCa'",
     "RemoveRegistryValues"),
    ("the removal before InstallInitialize",
     "UPDATE `InstallExecuteSequence` SET `Sequence` = 1450 WHERE `Action` = 'RemoveCa'",
     "InstallInitialize"),
    ("the removal during a major upgrade",
     "UPDATE `InstallExecuteSequence` SET `Condition` = 'REMOVE~=\"ALL\"' WHERE `Action` = 'RemoveCa'",
     "RemoveCa runs on"),
    ("an installation whose exit code is ignored",
     "UPDATE `CustomAction` SET `Type` = 3154 WHERE `Action` = 'InstallCa'",
     "the action InstallCa"),
    ("a removal with the wrong arguments",
     "UPDATE `CustomAction` SET `Target` = '/uninstall' WHERE `Action` = 'RemoveCa'",
     "the action RemoveCa"),
    ("a repair that runs the installation again",
     "UPDATE `CustomAction` SET `Target` = '/quiet' WHERE `Action` = 'RepairCa'",
     "the action RepairCa"),
    ("the installation on a repair too",
     "UPDATE `InstallExecuteSequence` SET `Condition` = 'NOT REMOVE~=\"ALL\"' WHERE `Action` = 'InstallCa'",
     "InstallCa runs on"),
    ("the repair on the removal too",
     "UPDATE `InstallExecuteSequence` SET `Condition` = 'REINSTALL' WHERE `Action` = 'RepairCa'",
     "RepairCa runs on"),
    ("the repair before the files are put back",
     "UPDATE `InstallExecuteSequence` SET `Sequence` = 3000 WHERE `Action` = 'RepairCa'",
     "RepairCa (3000)"),
    ("no Repair in Apps & features",
     "INSERT INTO `Property` (`Property`, `Value`) VALUES ('ARPNOREPAIR', '1')",
     "offers no Repair"),
    ("the Package value with a fixed text",
     "UPDATE `Registry` SET `Value` = 'yes'",
     "the Package value is"),
    ("the older package removed outside the transaction",
     "UPDATE `InstallExecuteSequence` SET `Sequence` = 1401 WHERE `Action` = 'RemoveExistingProducts'",
     "RemoveExistingProducts"),
    ("no refusal of a downgrade",
     "DELETE FROM `LaunchCondition`",
     "the launch conditions"),
]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("msi")
    parser.add_argument("--arch", choices=["x86", "x64"], required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    msi = Path(args.msi)
    if not msi.exists():
        print(f"not built: {msi}")
        return 77
    failures = check(msi, args.arch, args.version)
    for f in failures:
        print(f"FAIL: {f}")
    with tempfile.TemporaryDirectory() as work:
        for what, query, said in MUTATIONS:
            copy = Path(work) / "Ardentix.msi"
            shutil.copyfile(msi, copy)
            subprocess.run(["msibuild", str(copy), "-q", query], check=True, capture_output=True)
            found = check(copy, args.arch, args.version)
            if not any(said in f for f in found):
                failures.append(f"not caught: {what} (the checks said {found})")
                print(f"FAIL: not caught: {what} (the checks said {found})")
    if failures:
        return 1
    print(f"{msi}: tables as expected; every altered copy refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
