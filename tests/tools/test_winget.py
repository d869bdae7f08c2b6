#!/usr/bin/env python3
"""sxpack winget: the three manifest files of a package version, read back as a package manager
reads them (YAML, validated against the format's schemas with python3-jsonschema), for
per-machine and per-user packages; and what it refuses to write."""
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import jsonschema
import yaml

SXPACK = os.environ["SX_SXPACK"]
MAKE_FAKE_STUB = os.environ["SX_MAKE_FAKE_STUB"]
SCHEMAS = os.environ["SX_SCHEMAS"]
README = os.environ["SX_README"]
URL = "https://downloads.example.com/notes/notes-setup.exe"

WINGET = """
[winget]
package_identifier = "Acme.Notes"
license = "Proprietary"
short_description = "Takes notes"
"""


def schema(kind):
    with open(os.path.join(SCHEMAS, "manifest.%s.1.10.0.json" % kind)) as f:
        return json.load(f)


def readme_exit_codes():
    """The codes of the README's exit-code table."""
    with open(README) as f:
        text = f.read()
    table = text.split("### Exit codes", 1)[1].split("\n\n")[2]
    return [int(m.group(1)) for m in re.finditer(r"^\| (\d+) \|", table, re.M)]


class Winget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="sx-winget-")
        cls.stub = os.path.join(cls.dir, "stub.exe")
        subprocess.run([MAKE_FAKE_STUB, cls.stub], check=True)
        with open(os.path.join(cls.dir, "notes.txt"), "w") as f:
            f.write("notes")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def build(self, name, manifest):
        folder = os.path.join(self.dir, name)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(self.dir, "notes.txt"), folder)
        path = os.path.join(folder, "manifest.toml")
        with open(path, "w") as f:
            f.write(manifest)
        exe = os.path.join(folder, "notes-setup.exe")
        subprocess.run([SXPACK, "-q", "build", path, "-o", exe, "--stub", self.stub, "--uninstaller", self.stub],
                       check=True)
        return path, exe

    def winget(self, manifest, exe, *extra, url=URL):
        out = os.path.join(os.path.dirname(exe), "winget")
        shutil.rmtree(out, ignore_errors=True)
        run = subprocess.run([SXPACK, "winget", exe, "--manifest", manifest, "--url", url, "-d", out] + list(extra),
                             capture_output=True, text=True)
        return run, out

    def read_back(self, out, identifier):
        """The three files, each checked against its schema."""
        self.assertEqual(sorted(os.listdir(out)), sorted([identifier + ".yaml", identifier + ".installer.yaml",
                                                          identifier + ".locale.en-US.yaml"]))
        docs = {}
        for kind, name in (("version", ".yaml"), ("installer", ".installer.yaml"),
                           ("defaultLocale", ".locale.en-US.yaml")):
            with open(os.path.join(out, identifier + name)) as f:
                docs[kind] = yaml.safe_load(f)
            jsonschema.validate(docs[kind], schema(kind), cls=jsonschema.Draft7Validator)
        return docs

    def info(self, exe):
        return json.loads(subprocess.run([SXPACK, "info", "--json", exe], capture_output=True, text=True,
                                         check=True).stdout)

    def test_per_machine_and_per_user_packages(self):
        cases = [
            # name, a [package] line, the [setup] table, scope, elevation, require_admin as info shows it,
            # architecture, the product code (None: the registration's key is the product's name)
            ("machine-default", "", "", "machine", "elevationRequired", None, "x86", None),
            ("machine-admin", "", "[setup]\nrequire_admin = true\n", "machine", "elevationRequired", True, "x86",
             None),
            ("machine-x64", "architecture = \"x64\"\n", "", "machine", "elevationRequired", None, "x64", None),
            ("user", "", "[setup]\nrequire_admin = false\n", "user", "elevationProhibited", False, "x86", None),
            ("product-code", "product_code = \"{6B29FC40-CA47-1067-B31D-00DD010662DA}\"\n", "", "machine",
             "elevationRequired", None, "x86", "{6B29FC40-CA47-1067-B31D-00DD010662DA}"),
        ]
        for name, package, setup, scope, elevation, require_admin, arch, code in cases:
            with self.subTest(name):
                manifest, exe = self.build(
                    name, "[package]\nproduct_name = \"Notes\"\nversion = \"2.0\"\npublisher = \"Acme Corp\"\n" +
                    package + setup + "[target]\ndefault_folder = '<ProgramFilesDir>\\Notes'\n"
                    "[uninstall]\nregister = true\n[[files]]\nsource = \"notes.txt\"\n" + WINGET)
                info = self.info(exe)
                self.assertEqual(info["scope"], scope)
                self.assertEqual(info["setup"]["require_admin"], require_admin)
                self.assertEqual(info["package"]["product_code"], code)
                run, out = self.winget(manifest, exe)
                self.assertEqual(run.returncode, 0, run.stderr)
                docs = self.read_back(out, "Acme.Notes")
                installer = docs["installer"]
                for doc in docs.values():
                    self.assertEqual((doc["PackageIdentifier"], doc["PackageVersion"]), ("Acme.Notes", "2.0"))
                self.assertEqual(docs["version"]["DefaultLocale"], "en-US")
                self.assertEqual(installer["InstallerType"], "exe")
                self.assertEqual(installer["Scope"], scope)
                self.assertEqual(installer["ElevationRequirement"], elevation)
                self.assertEqual(installer["UpgradeBehavior"], "install")
                self.assertEqual(installer["InstallModes"], ["interactive", "silent", "silentWithProgress"])
                self.assertEqual(installer["InstallerSwitches"], {
                    "Silent": "/S", "SilentWithProgress": "/S", "Log": '/LOG="<LOGPATH>"',
                    "InstallLocation": '/DIR="<INSTALLPATH>"', "Upgrade": "/REMOVEPREVIOUS"})
                with open(exe, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest().upper()
                self.assertEqual(installer["Installers"], [{"Architecture": arch, "InstallerUrl": URL,
                                                            "InstallerSha256": digest}])
                self.assertEqual(installer["AppsAndFeaturesEntries"], [{
                    "DisplayName": "Notes", "Publisher": "Acme Corp", "DisplayVersion": "2.0", "ProductCode": code or "Notes"}])
                self.assertEqual(installer["ProductCode"], code or "Notes")
                locale = docs["defaultLocale"]
                self.assertEqual((locale["PackageName"], locale["Publisher"], locale["License"],
                                  locale["ShortDescription"]), ("Notes", "Acme Corp", "Proprietary", "Takes notes"))

    def test_every_exit_code_of_the_readme_is_an_expected_return_code(self):
        manifest, exe = self.build("codes", "[package]\nproduct_name = \"Notes\"\nversion = \"2.0\"\n"
                                   "publisher = \"Acme Corp\"\n[target]\ndefault_folder = 'C:\\Notes'\n"
                                   "[[files]]\nsource = \"notes.txt\"\n" + WINGET)
        run, out = self.winget(manifest, exe)
        self.assertEqual(run.returncode, 0, run.stderr)
        installer = self.read_back(out, "Acme.Notes")["installer"]
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in installer["ExpectedReturnCodes"]}
        # 0 is success, which the format does not let a manifest list.
        self.assertEqual(sorted(codes), sorted(c for c in readme_exit_codes() if c != 0))
        self.assertEqual(codes[1], "cancelledByUser")
        self.assertEqual(codes[1618], "installInProgress")
        self.assertEqual(codes[3010], "rebootRequiredToFinish")
        # A package that registers nothing has no entry in the list of installed programs.
        self.assertNotIn("AppsAndFeaturesEntries", installer)

    def test_what_the_package_allows_is_what_the_manifest_offers(self):
        head = "[package]\nproduct_name = \"Notes\"\nversion = \"2.0\"\npublisher = \"Acme Corp\"\n"
        # A silent package shows no window; one that puts every file into its own folder has no
        # target folder for /DIR=.
        manifest, exe = self.build("silent", head + "silent = true\n[[folders]]\npath = 'C:\\Notes'\n"
                                   "[[files]]\nsource = \"notes.txt\"\nfolder = 0\n" + WINGET)
        run, out = self.winget(manifest, exe)
        self.assertEqual(run.returncode, 0, run.stderr)
        installer = self.read_back(out, "Acme.Notes")["installer"]
        self.assertEqual(installer["InstallModes"], ["silent", "silentWithProgress"])
        self.assertNotIn("InstallLocation", installer["InstallerSwitches"])

    def test_the_identifier_comes_from_the_command_line_over_the_manifest(self):
        manifest, exe = self.build("id", "[package]\nproduct_name = \"Notes\"\nversion = \"2.0\"\n"
                                   "publisher = \"Acme Corp\"\n[target]\ndefault_folder = 'C:\\Notes'\n"
                                   "[[files]]\nsource = \"notes.txt\"\n" + WINGET)
        run, out = self.winget(manifest, exe, "--id", "Acme.Notes.Beta")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read_back(out, "Acme.Notes.Beta")["installer"]["PackageIdentifier"], "Acme.Notes.Beta")

    def test_what_it_refuses_to_write(self):
        head = ("[package]\nproduct_name = \"Notes\"\nversion = \"2.0\"\npublisher = \"Acme Corp\"\n"
                "[target]\ndefault_folder = 'C:\\Notes'\n[[files]]\nsource = \"notes.txt\"\n")
        no_id = WINGET.replace('package_identifier = "Acme.Notes"\n', "")
        cases = [
            # name, manifest, what winget is given (manifest to read, extra arguments, url), message
            ("no-identifier", head + no_id, None, [], URL,
             "no package identifier: set [winget] package_identifier"),
            ("bad-identifier", head + no_id, None, ["--id", "Notes"], URL, "has two to eight parts"),
            ("no-license", head + WINGET.replace('license = "Proprietary"\n', ""), None, [], URL,
             "[winget] license"),
            ("plain-url", head + WINGET, None, [], "ftp://example.com/setup.exe", "is no http:// or https://"),
            ("other-version", head + WINGET, head.replace("2.0", "2.1") + WINGET, [], URL,
             "was not built from"),
            ("encrypted", head.replace("[target]", "password = \"pw\"\n[target]") + WINGET, None, [], URL,
             "is encrypted"),
        ]
        for name, built, given, extra, url, message in cases:
            with self.subTest(name):
                manifest, exe = self.build(name, built)
                if given:
                    manifest = os.path.join(os.path.dirname(exe), "other.toml")
                    with open(manifest, "w") as f:
                        f.write(given)
                run, out = self.winget(manifest, exe, *extra, url=url)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(out), "nothing is written")

    def test_a_wrong_identifier_in_the_manifest_names_its_line(self):
        folder = os.path.join(self.dir, "bad-key")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "manifest.toml")
        with open(path, "w") as f:
            f.write('[winget]\npackage_identifier = "Acme Notes"\n')
        run = subprocess.run([SXPACK, "build", path, "-o", os.path.join(folder, "x.exe"), "--stub", self.stub],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn(path + ":2: winget.package_identifier \"Acme Notes\" holds a blank", run.stderr)


if __name__ == "__main__":
    unittest.main()
