#!/usr/bin/python3
"""Runs tarvo2-exectl-module-tool as an administrator would, inside the test sandbox.

The real binary works on the system's own paths ("/etc/tarvo-scene/..."), logs to a
/dev/log socket this driver binds, and reaches the stand-in interpreter library and
plug-in manager, whose calls are read back from /run/tarvo-standins/calls.log.

    tool_test.py --tool BIN --plugin-manager SO --lock-holder BIN
                 --exectl-edit BIN SUITE
"""
import argparse
import contextlib
import errno
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

ARGS = None
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "data", "records")

SCENE_DIR = "/etc/tarvo-scene/scene"
POLICY_DIR = "/etc/tarvo-scene/policy"
CONFIG = "/etc/tarvo-scene/config.json"
EXECTL_JSON = SCENE_DIR + "/obx_exectl.json"
ADMCTL_JSON = SCENE_DIR + "/obx_admctl.json"
STATIC_JSON = SCENE_DIR + "/obx_static_measure.json"
EXECTL_POLICY = POLICY_DIR + "/obx_exectl.policy"
ADMCTL_POLICY = POLICY_DIR + "/obx_admctl.policy"
STATIC_POLICY = POLICY_DIR + "/obx_static_measure.policy"
STANDINS = "/run/tarvo-standins"
PLUGIN_MANAGER = "/usr/lib/aarch64-linux-gnu/libtarvo_scene_pluginmgr.so.0"
VEXT_STATUS = "/sys/kernel/security/vext/status"
NOBODY = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"]
MERGE_CALL = "tarvo2_scene_plugin_merge_policy "

ENOENT_TEXT = "No such file or directory (os error 2)"
ENOSPC_TEXT = "No space left on device (os error 28)"
EROFS_TEXT = "Read-only file system (os error 30)"


# ---------------------------------------------------------------------------------
# Scene documents, built in the writer's member order (module maps by name)

def variable(name, value):
    return {"name": name, "value": value}


def tagged(kind, values):
    return {"type": kind, "value": values}


def rule(obj, permission, name=None, func="", user="*", subject="*", operation="exec"):
    record = {} if name is None else {"name": name}
    record.update({"operation": operation, "user": user, "subject": subject, "object": obj,
                   "object_type": "file", "permission": permission, "func": func, "eval_func": ""})
    return record


def module(kind, variables=(), rules=(), modules=None, enabled=True, interactive="disabled", addon=""):
    return {"type": kind, "enabled": enabled, "interactive": interactive,
            "modules": dict(sorted((modules or {}).items())), "rules": list(rules),
            "variables": list(variables), "addon": addon}


def scene_doc(modules, scene="obx_defender", **fields):
    doc = {"scene": scene, "enabled": True, "addon": "", "priority": 1, "audit": False,
           "interactive": "disabled", "third_party": False, "version": 1}
    for key, value in fields.items():
        assert key in doc, key
        doc[key] = value
    doc["modules"] = dict(sorted(modules.items()))
    return doc


def scene_bytes(doc):
    """A scene file exactly as the scene writer lays it out."""
    return json.dumps(doc, indent=2, ensure_ascii=False).encode()


def golden_scene():
    """The scene behind the core's golden rendering, records/example-render.policy."""
    exectl = module("exectl", interactive="notice",
                    modules={"scripts": module("scripts", enabled=False)},
                    variables=[variable("exectl_file_permissive_list",
                                        tagged("path", ["/usr/bin/python3", "/usr/bin/bash"])),
                               variable("exectl_file_permissive_exclude_list", tagged("func", ["/usr/bin/dash"]))],
                    rules=[rule("target", ["p1", "p2"], operation="run", user="any",
                                func="fn(@@exectl_file_permissive_exclude_list@@)")])
    return scene_doc({"exectl": exectl})


def golden_policy():
    with open(os.path.join(DATA, "example-render.policy"), "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------------
# The sandbox around the tool

class Syslog:
    """The local system log: a datagram socket at /dev/log."""

    def __init__(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        os.chmod("/dev/log", 0o666)
        self.sock.setblocking(False)

    def drain(self):
        """(priority, message) of every line received so far."""
        lines = []
        while True:
            try:
                data = self.sock.recv(65536).decode()
            except BlockingIOError:
                return lines
            priority, rest = data[1:].split(">", 1)
            lines.append((int(priority), rest.split("]: ", 1)[1]))


SYSLOG = None


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def calls():
    try:
        with open(os.path.join(STANDINS, "calls.log")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def set_result(name, value):
    write(os.path.join(STANDINS, name + ".result"), str(value))


@contextlib.contextmanager
def full_disk(directory):
    """A tiny tmpfs at `directory` (its files copied in), then filled to the brim."""
    saved = {name: read(os.path.join(directory, name)) for name in os.listdir(directory)
             if os.path.isfile(os.path.join(directory, name))}
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tiny", directory], check=True)
    try:
        for name, data in saved.items():
            write(os.path.join(directory, name), data)
        with open(os.path.join(directory, "filler"), "wb", buffering=0) as filler:
            with contextlib.suppress(OSError):
                while filler.write(b"x" * 4096):
                    pass
        yield
    finally:
        subprocess.run(["umount", directory], check=True)


@contextlib.contextmanager
def read_only(directory):
    """`directory` read-only (a bind mount of itself), the rest of the tree as it was."""
    subprocess.run(["mount", "--bind", directory, directory], check=True)
    try:
        subprocess.run(["mount", "-o", "remount,ro,bind", directory], check=True)
        yield
    finally:
        subprocess.run(["umount", directory], check=True)


def blocked_on_flock(pid):
    """Whether process `pid` waits for a flock: a "->" line of /proc/locks names it."""
    with open("/proc/locks") as locks:
        for line in locks:
            fields = line.split()
            if len(fields) > 5 and fields[1] == "->" and fields[2] == "FLOCK" and fields[5] == str(pid):
                return True
    return False


def wait_until_blocked_on_flock(process):
    """Returns once `process` waits for a flock; fails if it ends or never gets there."""
    deadline = time.monotonic() + 30
    while not blocked_on_flock(process.pid):
        if process.poll() is not None:
            raise AssertionError("ended instead of waiting for the lock: %r" % (process.communicate(),))
        if time.monotonic() > deadline:
            raise AssertionError("never waited for the lock")
        # Only the poll interval of /proc/locks: the waiter's state is what is awaited.
        time.sleep(0.005)


class ToolCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.assertTrue(os.path.exists("/run/tarvo-sandbox"), "runs only inside tarvo-sandbox")
        for path in ("/etc/tarvo-scene", "/etc/vext", STANDINS, "/tmp/merge"):
            shutil.rmtree(path, ignore_errors=True)
        for path in (SCENE_DIR, POLICY_DIR, STANDINS, "/etc/vext/policy", "/tmp/merge"):
            os.makedirs(path)
        for path in (PLUGIN_MANAGER, VEXT_STATUS, "/etc/.productinfo"):
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
        SYSLOG.drain()

    def run_tool(self, *args, nobody=False, cwd="/"):
        command = (NOBODY if nobody else []) + [ARGS.tool] + list(args)
        return subprocess.run(command, capture_output=True, timeout=60, cwd=cwd)

    def install_plugin_manager(self):
        os.makedirs(os.path.dirname(PLUGIN_MANAGER), exist_ok=True)
        shutil.copy(ARGS.plugin_manager, PLUGIN_MANAGER)

    def assert_failure(self, result, stderr):
        """A failed command: status 1, nothing on standard output, `stderr` exactly."""
        self.assertEqual((result.returncode, result.stdout, result.stderr.decode()), (1, b"", stderr))

    def assert_logged_failure(self, outermost):
        self.assertIn((43, "failed to run command: " + outermost), SYSLOG.drain())


# ---------------------------------------------------------------------------------

class CommandLineTest(ToolCase):
    HELP = [
        (["--help"], ["config", "获取或更改设置项", "merge", "合并json策略", "sync", "同步策略"]),
        (["-h"], ["获取或更改设置项"]),
        (["config", "-h"], ["获取设置", "更改设置"]),
        (["config", "get", "--help"], ["--initialized", "设置策略是否初始化过", "--sync-tarvo-utils",
                                       "是否需要在下次开机时同步tarvo-utils的默认策略", "--box-enabled",
                                       "记录box状态是否已开启"]),
        (["config", "set", "-h"], ["<INITIALIZED>", "<SYNC_TARVO_UTILS>", "<BOX_ENABLED>", "设置策略是否初始化过"]),
        (["merge", "--help"], ["-b,--base-on", "基于哪个策略", "-a,--add", "需要叠加的策略", "-o,--output",
                               "合并后保存到哪里"]),
        (["sync", "-h"], ["同步所有策略", "同步指定策略", "-a", "-p"]),
        (["sync", "path", "-h"], ["FILE_PATH", "策略文件路径"]),
        (["sync", "-p", "--help"], ["策略文件路径"]),
    ]

    USAGE_ERRORS = [
        ["config"],
        ["sync"],
        ["config", "get"],
        ["config", "get", "--initialized", "--box-enabled"],
        ["config", "get", "--initialized=false"],
        ["config", "set", "--initialized", "yes"],
        ["config", "set", "--box-enabled", "True"],
        ["config", "set", "--initialized"],
        ["merge", "-o", EXECTL_JSON],
        ["merge", "-b", "/tmp/base.json"],
        ["merge", "-b", "/tmp/base.json", "-a", "/tmp/a.json", "/tmp/b.json", "-o", EXECTL_JSON],
        ["sync", "path"],
        ["sync", "-p", "a", "b"],
        ["sync", "all", "extra"],
        ["bogus"],
        ["--version"],
    ]

    def test_help_goes_to_standard_output_with_status_0_for_every_user(self):
        for args, texts in self.HELP:
            for nobody in (False, True):
                with self.subTest(args=args, nobody=nobody):
                    result = self.run_tool(*args, nobody=nobody)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    out = result.stdout.decode()
                    for text in texts:
                        self.assertIn(text, out)
        self.assertEqual(SYSLOG.drain(), [])

    def test_usage_errors_go_to_standard_error_with_status_2_for_every_user(self):
        write(CONFIG, '{"initialized": true}')
        for args in self.USAGE_ERRORS:
            for nobody in (False, True):
                with self.subTest(args=args, nobody=nobody):
                    result = self.run_tool(*args, nobody=nobody)
                    self.assertEqual((result.returncode, result.stdout), (2, b""))
                    self.assertNotEqual(result.stderr, b"")
        self.assertEqual(SYSLOG.drain(), [])
        self.assertEqual(read(CONFIG), b'{"initialized": true}')

    def test_a_second_top_level_command_is_a_usage_error_and_nothing_runs(self):
        self.install_plugin_manager()
        write(CONFIG, '{"initialized": true}')
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        write(EXECTL_POLICY, "stale")
        write("/tmp/merge/add.json", scene_bytes(scene_doc({}, priority=9)))
        merge = ["merge", "-b", EXECTL_JSON, "-a", "/tmp/merge/add.json", "-o", EXECTL_JSON]
        before = {path: read(path) for path in (CONFIG, EXECTL_JSON, EXECTL_POLICY)}
        for args in (["sync", "all", "config", "get", "--initialized"],
                     ["config", "set", "--initialized", "false"] + merge,
                     merge + ["sync", "all"],
                     ["sync", "path", EXECTL_JSON, "config", "set", "--box-enabled", "false"],
                     ["config", "get", "--initialized", "config", "get", "--box-enabled"],
                     ["sync", "-a", "sync", "-a"]):
            with self.subTest(args=args):
                result = self.run_tool(*args)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertNotEqual(result.stderr, b"")
        self.assertEqual({path: read(path) for path in before}, before)
        self.assertEqual((SYSLOG.drain(), calls()), ([], []))

    def test_config_or_sync_alone_shows_its_help_as_a_usage_error(self):
        for command, texts in (("config", ["获取设置", "更改设置"]), ("sync", ["同步所有策略", "同步指定策略"])):
            result = self.run_tool(command)
            for text in texts:
                self.assertIn(text, result.stderr.decode())

    def test_no_command_does_nothing(self):
        for nobody in (False, True):
            result = self.run_tool(nobody=nobody)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(SYSLOG.drain(), [])

    def test_anyone_but_root_gets_nothing_done(self):
        self.install_plugin_manager()
        write(CONFIG, '{"initialized": false}')
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        write(EXECTL_POLICY, "stale")
        write("/tmp/merge/add.json", scene_bytes(golden_scene()))
        before = {path: read(path) for path in (CONFIG, EXECTL_JSON, EXECTL_POLICY)}
        for args in (["config", "get", "--initialized"], ["config", "set", "--initialized", "true"],
                     ["sync", "all"], ["sync", "path", EXECTL_JSON],
                     ["merge", "-b", EXECTL_JSON, "-a", "/tmp/merge/add.json", "-o", EXECTL_JSON]):
            with self.subTest(args=args):
                result = self.run_tool(*args, nobody=True)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual({path: read(path) for path in before}, before)
        self.assertEqual((SYSLOG.drain(), calls()), ([], []))
        self.assertEqual(sorted(os.listdir(SCENE_DIR)), ["obx_exectl.json"])

    def test_failure_with_causes_is_joined_on_standard_error_and_logged(self):
        result = self.run_tool("config", "get", "--initialized")
        self.assert_failure(result, "failed to load config from file: " + ENOENT_TEXT + "\n")
        self.assertEqual(SYSLOG.drain(), [(43, "failed to run command: failed to load config from file")])

    def test_failure_without_cause_prints_only_its_message(self):
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        result = self.run_tool("sync", "all")
        self.assert_failure(result, "failed to dlopen libtarvo_scene_pluginmgr.so.0\n")
        self.assert_logged_failure("failed to dlopen libtarvo_scene_pluginmgr.so.0")


# ---------------------------------------------------------------------------------

class ConfigTest(ToolCase):
    READS = [
        ('{"initialized": true}', "--initialized", "true"),
        ('{"initialized": false}', "--initialized", "false"),
        ("{}", "--box-enabled", "false"),
        ('{"box_enabled": null}', "--box-enabled", "false"),
        ('{"sync_tarvo_utils": true}', "--sync-tarvo-utils", "true"),
        ('{"box_enabled": true, "version": 7, "initialized": false, "sync_tarvo_utils": true}',
         "--box-enabled", "true"),
        ('{"extra": [1, {"initialized": 5}], "initialized": true, "more": null}', "--initialized", "true"),
        ('{"version": 4294967295, "initialized": true}', "--initialized", "true"),
        ('{"version": null}', "--initialized", "false"),
        (' \n{"box_enabled": true}\n ', "--box-enabled", "true"),
    ]

    BAD_FILES = [
        ('{"initialized": true, "initialized": false}', "duplicate field `initialized` at line 1 column 35"),
        ('{\n  "initialized": "yes"\n}', 'invalid type: string "yes", expected a boolean at line 2 column 22'),
        ('{"box_enabled": 1}', "invalid type: integer `1`, expected a boolean at line 1 column 17"),
        ('{"version": 4294967296}', "invalid value: integer `4294967296`, expected u32 at line 1 column 22"),
        ('{"version": -1}', "invalid value: integer `-1`, expected u32 at line 1 column 14"),
        ('{"version": 1.5}', "invalid type: floating point `1.5`, expected u32 at line 1 column 15"),
        ('{"version": true}', "invalid type: boolean `true`, expected u32 at line 1 column 16"),
        ('{"version": 1e3}', "invalid type: floating point `1000.0`, expected u32 at line 1 column 15"),
        ('{"initialized": {}}', "invalid type: map, expected a boolean at line 1 column 16"),
        ('{"x": 1,\n "box_enabled": [true]}', "invalid type: sequence, expected a boolean at line 2 column 16"),
        ("[]", "invalid type: sequence, expected struct Config at line 1 column 0"),
        ("true", "invalid type: boolean `true`, expected struct Config at line 1 column 4"),
        ("", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"
             " at line 1 column 0"),
        ('{"initialized": true', "syntax error while parsing object - unexpected end of input; expected '}'"
                                 " at line 1 column 20"),
        ('{"initialized": tru}', "syntax error while parsing value - invalid literal at line 1 column 20"),
        ('{"initialized": true} x', "trailing characters at line 1 column 23"),
        ('\ufeff{"initialized": true}', "expected value at line 1 column 1"),
        ('{"x": %s%s}' % ("[" * 128, "]" * 128), "recursion limit exceeded at line 1 column 134"),
    ]

    def test_get_reading_rules(self):
        for content, flag, expected in self.READS:
            with self.subTest(content=content, flag=flag):
                write(CONFIG, content)
                result = self.run_tool("config", "get", flag)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected.encode(), b""))
                self.assertEqual(read(CONFIG), content.encode())
        self.assertEqual(SYSLOG.drain(), [])

    def test_unreadable_files_fail_both_commands_and_change_nothing(self):
        for content, message in self.BAD_FILES:
            for args in (["get", "--initialized"], ["set", "--initialized", "true"]):
                with self.subTest(content=content, args=args):
                    write(CONFIG, content)
                    result = self.run_tool("config", *args)
                    self.assertEqual((result.returncode, result.stdout), (1, b""))
                    self.assertEqual(result.stderr.decode(), "falied to deserialize config data: " + message + "\n")
                    self.assertEqual(read(CONFIG), content.encode())
                    self.assert_logged_failure("falied to deserialize config data")

    def test_text_that_is_not_utf8_cannot_be_loaded(self):
        write(CONFIG, b'{"initialized": "\xff"}')
        self.assert_failure(self.run_tool("config", "get", "--initialized"),
                            "failed to load config from file: stream did not contain valid UTF-8\n")

    def test_set_writes_all_four_keys_in_the_fixed_layout(self):
        write(CONFIG, '{"initialized": false}')
        result = self.run_tool("config", "set", "--initialized", "true")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(read(CONFIG), b'{\n  "version": null,\n  "initialized": true,\n'
                                       b'  "sync_tarvo_utils": null,\n  "box_enabled": null\n}')

    def test_set_changes_only_what_it_is_given(self):
        cases = [
            ([], '{"version": 3, "box_enabled": true, "x": [1]}', (3, None, None, True)),
            (["--sync-tarvo-utils", "false"], '{"version": 3, "box_enabled": true, "x": 1}', (3, None, False, True)),
            (["--initialized", "false", "--box-enabled", "false", "--sync-tarvo-utils", "true"],
             '{"initialized": true}', (None, False, True, False)),
            (["--box-enabled", "true"], '{"version": 0, "initialized": null}', (0, None, None, True)),
        ]
        for options, content, (version, initialized, sync_utils, box) in cases:
            with self.subTest(options=options, content=content):
                write(CONFIG, content, mode=0o600)
                result = self.run_tool("config", "set", *options)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                expected = {"version": version, "initialized": initialized, "sync_tarvo_utils": sync_utils,
                            "box_enabled": box}
                self.assertEqual(read(CONFIG), json.dumps(expected, indent=2).encode())
                self.assertEqual(os.stat(CONFIG).st_mode & 0o777, 0o600)
        self.assertEqual(sorted(os.listdir("/etc/tarvo-scene")), ["config.json", "policy", "scene"])

    def test_set_on_a_missing_file_creates_nothing(self):
        self.assert_failure(self.run_tool("config", "set", "--initialized", "true"),
                            "failed to load config from file: " + ENOENT_TEXT + "\n")
        self.assertFalse(os.path.exists(CONFIG))

    def test_full_disk_leaves_the_old_file_whole(self):
        write(CONFIG, '{"initialized": false}')
        with full_disk("/etc/tarvo-scene"):
            result = self.run_tool("config", "set", "--initialized", "true")
            self.assert_failure(result, "failed to save config to file: " + ENOSPC_TEXT + "\n")
            self.assertEqual(read(CONFIG), b'{"initialized": false}')
            self.assertEqual(sorted(os.listdir("/etc/tarvo-scene")), ["config.json", "filler"])
        self.assert_logged_failure("failed to save config to file")


# ---------------------------------------------------------------------------------

class SyncTest(ToolCase):
    def setUp(self):
        super().setUp()
        self.install_plugin_manager()

    def test_sync_all_renders_the_scenes_that_exist(self):
        rows = {"exectl": (EXECTL_JSON, EXECTL_POLICY), "admctl": (ADMCTL_JSON, ADMCTL_POLICY),
                "static": (STATIC_JSON, STATIC_POLICY)}
        cases = [
            ([], "all", []),
            (["admctl"], "all", ["obx_defender_admctl"]),
            (["static"], "-a", ["obx_defender"]),
            (["static", "admctl"], "all", ["obx_defender_admctl", "obx_defender"]),
            (["exectl", "admctl", "static"], "-a", ["obx_defender", "obx_defender_admctl"]),
        ]
        for present, spelling, merged in cases:
            for enabled in (False, True):
                with self.subTest(present=present, spelling=spelling, enabled=enabled):
                    self.setUp()
                    if enabled:
                        write(VEXT_STATUS, "1")
                    for name in present:
                        write(rows[name][0], scene_bytes(golden_scene()))
                    result = self.run_tool("sync", spelling)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                    for name, (_, policy) in rows.items():
                        self.assertEqual(os.path.exists(policy), name in present, policy)
                        if name in present:
                            self.assertEqual(read(policy), golden_policy())
                    activation = ["deployPolicy" if enabled else "compileInitPolicy"] if merged else []
                    self.assertEqual(calls(), [MERGE_CALL + name for name in merged] + activation)
                    self.assertEqual(sorted(name for name in os.listdir(SCENE_DIR) if not name.startswith(".")),
                                     sorted(os.path.basename(rows[name][0]) for name in present))

    def test_sync_all_stops_at_the_first_scene_it_cannot_read(self):
        write(EXECTL_JSON, '{"scene": "obx_defender"}')
        write(ADMCTL_JSON, scene_bytes(golden_scene()))
        result = self.run_tool("sync", "all")
        self.assert_failure(result, "missing field `enabled` at line 1 column 25\n")
        self.assertEqual((os.listdir(POLICY_DIR), calls()), ([], []))
        self.assert_logged_failure("missing field `enabled` at line 1 column 25")

    def test_the_plug_in_manager_gets_the_table_name_and_the_text_the_file_name(self):
        write(STATIC_JSON, scene_bytes(scene_doc({}, scene="custom_scene")))
        result = self.run_tool("sync", "all")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"string name = custom_scene\n", read(STATIC_POLICY))
        self.assertEqual(calls(), [MERGE_CALL + "obx_defender", "compileInitPolicy"])

    def test_sync_path_takes_only_a_known_scene_whose_policy_text_exists(self):
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        cases = [
            (["path", EXECTL_JSON], True, True),
            (["-p", EXECTL_JSON], True, True),
            (["path", EXECTL_JSON], False, False),
            (["path", "etc/tarvo-scene/scene/obx_exectl.json"], True, False),
            (["path", "/etc/tarvo-scene//scene/obx_exectl.json"], True, False),
            (["path", EXECTL_POLICY], True, False),
            (["path", "/tmp/other.json"], True, False),
        ]
        for args, policy_exists, synced in cases:
            with self.subTest(args=args, policy_exists=policy_exists):
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(STANDINS, "calls.log"))
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(EXECTL_POLICY)
                if policy_exists:
                    write(EXECTL_POLICY, "stale")
                result = self.run_tool("sync", *args)
                expected_out = b"" if synced else ("not policy file:" + args[1] + "\n").encode()
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, expected_out, b""))
                if synced:
                    self.assertEqual(read(EXECTL_POLICY), golden_policy())
                    self.assertEqual(calls(), [MERGE_CALL + "obx_defender", "compileInitPolicy"])
                else:
                    self.assertEqual(os.path.exists(EXECTL_POLICY), policy_exists)
                    if policy_exists:
                        self.assertEqual(read(EXECTL_POLICY), b"stale")
                    self.assertEqual(calls(), [])

    def test_failures_of_the_outside_components(self):
        cases = [
            ("no plug-in manager", "failed to dlopen libtarvo_scene_pluginmgr.so.0", []),
            ("tarvo2_scene_plugin_merge_policy", "failed to merge policy", [MERGE_CALL + "obx_defender"]),
            ("compileInitPolicy", "failed to compile policy", [MERGE_CALL + "obx_defender", "compileInitPolicy"]),
            ("deployPolicy", "failed to sync policy", [MERGE_CALL + "obx_defender", "deployPolicy"]),
        ]
        for failing, message, expected_calls in cases:
            for args in (["all"], ["path", EXECTL_JSON]):
                with self.subTest(failing=failing, args=args):
                    self.setUp()
                    write(EXECTL_JSON, scene_bytes(golden_scene()))
                    write(STATIC_JSON, scene_bytes(golden_scene()))
                    write(EXECTL_POLICY, "stale")
                    if failing == "no plug-in manager":
                        os.unlink(PLUGIN_MANAGER)
                    else:
                        set_result(failing, 3)
                    if failing == "deployPolicy":
                        write(VEXT_STATUS, "1")
                    self.assert_failure(self.run_tool("sync", *args), message + "\n")
                    self.assert_logged_failure(message)
                    self.assertEqual(calls(), expected_calls)
                    # The text was rendered before the merge failed, and stays.
                    self.assertEqual(read(EXECTL_POLICY), golden_policy())

    def test_a_policy_text_that_cannot_be_written(self):
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        os.rmdir(POLICY_DIR)
        self.assert_failure(self.run_tool("sync", "all"), ENOENT_TEXT + "\n")
        self.assertEqual(calls(), [])

    def test_full_disk_leaves_the_old_policy_text_whole(self):
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        write(EXECTL_POLICY, "stale")
        with full_disk(POLICY_DIR):
            self.assert_failure(self.run_tool("sync", "path", EXECTL_JSON), ENOSPC_TEXT + "\n")
            self.assertEqual(read(EXECTL_POLICY), b"stale")
            self.assertEqual(sorted(os.listdir(POLICY_DIR)), ["filler", "obx_exectl.policy"])
        self.assertEqual(calls(), [])

    def test_sync_renders_exactly_the_scene_librarys_bytes(self):
        demo = os.path.join(os.path.dirname(DATA), "..", "..", "..", "testing", "demo", "obx_exectl.json")
        shutil.copy(demo, EXECTL_JSON)
        shutil.copy(ARGS.exectl_edit, "/usr/sbin/tarvo-daemon")
        os.makedirs("/opt/app", exist_ok=True)
        write("/opt/app/run.sh", "#!/bin/sh\n")
        edit = subprocess.run(["/usr/sbin/tarvo-daemon", "1", "/usr/bin/true", "/opt/app/run.sh"],
                              capture_output=True, timeout=60)
        self.assertEqual(edit.returncode, 0, edit.stderr)
        library_text = read(EXECTL_POLICY)
        self.assertIn(b'"/opt/app/run.sh"', library_text)
        for args in (["path", EXECTL_JSON], ["all"]):
            with self.subTest(args=args):
                write(EXECTL_POLICY, "stale")
                result = self.run_tool("sync", *args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read(EXECTL_POLICY), library_text)

    def test_sync_renders_a_read_only_scene_directory(self):
        lock = SCENE_DIR + "/.obx_exectl.json.lock"
        for lock_file in (False, True):
            for args in (["all"], ["-a"], ["path", EXECTL_JSON], ["-p", EXECTL_JSON]):
                with self.subTest(lock_file=lock_file, args=args):
                    self.setUp()
                    write(EXECTL_JSON, scene_bytes(golden_scene()))
                    write(EXECTL_POLICY, "stale")
                    if lock_file:
                        write(lock, "")
                    with read_only(SCENE_DIR):
                        result = self.run_tool("sync", *args)
                    self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                    self.assertEqual(read(EXECTL_POLICY), golden_policy())
                    self.assertEqual(calls(), [MERGE_CALL + "obx_defender", "compileInitPolicy"])
                    self.assertEqual(sorted(os.listdir(SCENE_DIR)),
                                     [".obx_exectl.json.lock", "obx_exectl.json"] if lock_file else ["obx_exectl.json"])

    def test_sync_of_a_read_only_scene_directory_waits_for_a_writer_elsewhere(self):
        # The same scene directory, writable under another name: a writer there holds
        # the lock while this one sees the directory read-only.
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        write(EXECTL_POLICY, "stale")
        writable = "/tmp/scene-writable"
        os.makedirs(writable)
        subprocess.run(["mount", "--bind", SCENE_DIR, writable], check=True)
        try:
            holder = subprocess.Popen([ARGS.lock_holder, writable + "/obx_exectl.json"], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)
            try:
                self.assertEqual(holder.stdout.readline(), b"locked\n")
                with read_only(SCENE_DIR):
                    tool = subprocess.Popen([ARGS.tool, "sync", "path", EXECTL_JSON], stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    wait_until_blocked_on_flock(tool)
                    self.assertEqual(read(EXECTL_POLICY), b"stale")
                    doc = golden_scene()
                    doc["priority"] = 77
                    write(writable + "/obx_exectl.json", scene_bytes(doc))
                    holder.stdin.close()
                    holder.wait(timeout=10)
                    out, err = tool.communicate(timeout=20)
            finally:
                if holder.poll() is None:
                    holder.kill()
                    holder.wait()
        finally:
            subprocess.run(["umount", writable], check=True)
        self.assertEqual((tool.returncode, out, err), (0, b"", b""))
        self.assertIn(b"int priority = 77\n", read(EXECTL_POLICY))

    def test_sync_waits_for_the_scene_lock(self):
        write(EXECTL_JSON, scene_bytes(golden_scene()))
        write(EXECTL_POLICY, "stale")
        holder = subprocess.Popen([ARGS.lock_holder, EXECTL_JSON], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"locked\n")
            tool = subprocess.Popen([ARGS.tool, "sync", "path", EXECTL_JSON], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            wait_until_blocked_on_flock(tool)
            self.assertEqual(read(EXECTL_POLICY), b"stale")
            # A library edit made under the lock is what the tool must render.
            doc = golden_scene()
            doc["priority"] = 77
            write(EXECTL_JSON, scene_bytes(doc))
        finally:
            holder.stdin.close()
            holder.wait(timeout=10)
        out, err = tool.communicate(timeout=20)
        self.assertEqual((tool.returncode, out, err), (0, b"", b""))
        self.assertIn(b"int priority = 77\n", read(EXECTL_POLICY))


# ---------------------------------------------------------------------------------

def permissive(values, kind="path"):
    return variable("exectl_file_permissive_list", tagged(kind, values))


class MergeTest(ToolCase):
    BASE = "/tmp/merge/base.json"

    def merge(self, base, added, output=EXECTL_JSON):
        write(self.BASE, scene_bytes(base))
        paths = []
        for i, doc in enumerate(added):
            path = "/tmp/merge/add%d.json" % i
            write(path, scene_bytes(doc))
            paths += ["-a", path]
        return self.run_tool("merge", "-b", self.BASE, *paths, "-o", output)

    def test_merge_into_its_own_base_keeps_an_edit_made_under_the_scene_lock(self):
        write(EXECTL_JSON, scene_bytes(scene_doc({"exectl": module("exectl", variables=[permissive(["/a"])])})))
        write("/tmp/merge/add0.json",
              scene_bytes(scene_doc({"exectl": module("exectl", variables=[permissive(["/c"])])})))
        holder = subprocess.Popen([ARGS.lock_holder, EXECTL_JSON], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"locked\n")
            tool = subprocess.Popen([ARGS.tool, "merge", "-b", EXECTL_JSON, "-a", "/tmp/merge/add0.json",
                                     "-o", EXECTL_JSON], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_until_blocked_on_flock(tool)
            # A library edit made while it holds the lock.
            write(EXECTL_JSON, scene_bytes(scene_doc({"exectl": module("exectl", variables=[permissive(["/a", "/b"])])})))
        finally:
            holder.stdin.close()
            holder.wait(timeout=10)
        out, err = tool.communicate(timeout=20)
        self.assertEqual((tool.returncode, out, err), (0, b"", b""))
        self.assertEqual(read(EXECTL_JSON),
                         scene_bytes(scene_doc({"exectl": module("exectl", variables=[permissive(["/a", "/b", "/c"])])})))

    def cases(self):
        yield ("scalars come from the last added file",
               scene_doc({}),
               [scene_doc({}, scene="first", priority=5, version=2),
                scene_doc({}, scene="other", enabled=False, addon="x", priority=9, audit=True,
                          interactive="notice", third_party=True, version=7)],
               scene_doc({}, scene="other", enabled=False, addon="x", priority=9, audit=True,
                         interactive="notice", third_party=True, version=7), [])
        yield ("only the base's modules stay",
               scene_doc({"exectl": module("exectl"), "kidctl": module("kidctl")}),
               [scene_doc({"exectl": module("exectl", enabled=False, interactive="notice", addon="a"),
                           "netctl": module("netctl")})],
               scene_doc({"exectl": module("exectl", enabled=False, interactive="notice", addon="a"),
                          "kidctl": module("kidctl")}), [])
        yield ("a base list is sorted and deduplicated even against an empty list",
               scene_doc({"exectl": module("exectl", variables=[permissive(["/b", "/a", "/a"])])}),
               [scene_doc({"exectl": module("exectl", variables=[permissive([])])})],
               scene_doc({"exectl": module("exectl", variables=[permissive(["/a", "/b"])])}), [])
        yield ("string lists are unions by byte order",
               scene_doc({"exectl": module("exectl", variables=[permissive(["/é", "/Z", "/a"], "package")])}),
               [scene_doc({"exectl": module("exectl", variables=[permissive(["/b", "/a"], "package")])})],
               scene_doc({"exectl": module("exectl", variables=[permissive(["/Z", "/a", "/b", "/é"], "package")])}),
               [])
        yield ("uid lists are unions by signed value",
               scene_doc({"m": module("m", variables=[variable("ids", tagged("uid", [3, -1]))])}),
               [scene_doc({"m": module("m", variables=[variable("ids", tagged("uid", [2, 3]))])})],
               scene_doc({"m": module("m", variables=[variable("ids", tagged("uid", [-1, 2, 3]))])}), [])
        yield ("plain values are replaced",
               scene_doc({"m": module("m", variables=[variable("b", False), variable("s", "old"),
                                                      variable("i", 1)])}),
               [scene_doc({"m": module("m", variables=[variable("i", -5), variable("s", "new"),
                                                       variable("b", True)])})],
               scene_doc({"m": module("m", variables=[variable("b", True), variable("s", "new"),
                                                      variable("i", -5)])}), [])
        yield ("kinds that differ keep the base value and warn",
               scene_doc({"exectl": module("exectl_type", variables=[permissive(["/a"]),
                                                                     variable("x", tagged("func", ["f"]))])}),
               [scene_doc({"exectl": module("renamed", variables=[variable("exectl_file_permissive_list", "/b"),
                                                                  variable("x", tagged("path", ["p"]))])},
                          scene="other")],
               scene_doc({"exectl": module("renamed", variables=[permissive(["/a"]),
                                                                 variable("x", tagged("func", ["f"]))])},
                         scene="other"),
               ["skip merging variables differ in type at obx_defender.exectl_type.exectl_file_permissive_list",
                "skip merging variables differ in type at obx_defender.exectl_type.x"])
        yield ("variables only the added module has are not taken; the first same name counts",
               scene_doc({"m": module("m", variables=[variable("v", 1), variable("w", 2), variable("v", 3)])}),
               [scene_doc({"m": module("m", variables=[variable("new", 9), variable("v", 10),
                                                       variable("v", 11)])})],
               scene_doc({"m": module("m", variables=[variable("v", 10), variable("w", 2), variable("v", 10)])}),
               [])
        yield ("sub-modules merge at any depth",
               scene_doc({"exectl": module("exectl", modules={"scripts": module("scripts", modules={
                   "deep": module("deep", variables=[permissive(["/x"])])})})}),
               [scene_doc({"exectl": module("exectl", modules={"scripts": module("scripts", enabled=False, modules={
                   "deep": module("deep", variables=[permissive(["/w"])]), "new": module("new")})})})],
               scene_doc({"exectl": module("exectl", modules={"scripts": module("scripts", enabled=False, modules={
                   "deep": module("deep", variables=[permissive(["/w", "/x"])])})})}), [])
        yield ("rules are a sorted set; a rule without a name comes first",
               scene_doc({"m": module("m", rules=[rule("b", ["exec"], name="z"), rule("a", ["exec"], name="z")])}),
               [scene_doc({"m": module("m", rules=[rule("a", ["exec"], name="z"), rule("z", ["exec"]),
                                                   rule("a", ["exec", "mmap"], name="z")])})],
               scene_doc({"m": module("m", rules=[rule("z", ["exec"]), rule("a", ["exec"], name="z"),
                                                  rule("a", ["exec", "mmap"], name="z"),
                                                  rule("b", ["exec"], name="z")])}), [])

    def test_merge_rules(self):
        for name, base, added, expected, warnings in self.cases():
            with self.subTest(name):
                SYSLOG.drain()
                result = self.merge(base, added)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(read(EXECTL_JSON).decode(), scene_bytes(expected).decode())
                logged = SYSLOG.drain()
                self.assertEqual(logged[0][0], 46)
                self.assertEqual(logged[1:], [(44, text) for text in warnings])
        self.assertEqual(calls(), [])
        self.assertEqual(os.listdir(POLICY_DIR), [])

    def test_the_merge_log_line(self):
        cases = [
            ([], "[]"),
            (["/tmp/merge/a.json"], '["/tmp/merge/a.json"]'),
            (["/tmp/merge/a.json", '/tmp/merge/q"b\\s\n.json'], '["/tmp/merge/a.json", "/tmp/merge/q\\"b\\\\s\\n.json"]'),
        ]
        for added, listed in cases:
            with self.subTest(added=added):
                for path in added:
                    write(path, scene_bytes(scene_doc({})))
                write(self.BASE, scene_bytes(scene_doc({})))
                args = [arg for path in added for arg in ("-a", path)]
                result = self.run_tool("merge", "-b", self.BASE, *args, "-o", ADMCTL_JSON)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertEqual(SYSLOG.drain(), [(46, "running merge command: %s + %s => %s"
                                                   % (self.BASE, listed, ADMCTL_JSON))])

    def test_nothing_is_read_or_written_without_an_added_file_or_a_known_output(self):
        write("/tmp/merge/add.json", "not json")
        for args in (["-b", "/missing.json", "-o", EXECTL_JSON],
                     ["-b", "/missing.json", "-a", "/tmp/merge/add.json", "-o", "/tmp/merge/out.json"],
                     ["-b", "/missing.json", "-a", "/tmp/merge/add.json", "-o", "/etc/tarvo-scene/scene/../scene/obx_exectl.json"],
                     ["-b", "/missing.json", "-a", "/tmp/merge/add.json", "-o", "etc/tarvo-scene/scene/obx_exectl.json"]):
            with self.subTest(args=args):
                result = self.run_tool("merge", *args)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(os.listdir(SCENE_DIR), [])
        self.assertEqual(sorted(os.listdir("/tmp/merge")), ["add.json"])

    def test_an_output_equal_to_the_base_is_replaced_by_the_merged_result(self):
        for output in (STATIC_JSON, ADMCTL_JSON, EXECTL_JSON):
            with self.subTest(output=output):
                write(output, scene_bytes(scene_doc({"m": module("m", variables=[permissive(["/b"])])})))
                write("/tmp/merge/add.json", scene_bytes(scene_doc({"m": module("m", variables=[permissive(["/a"])])},
                                                                   priority=4)))
                result = self.run_tool("merge", "-b", output, "--add", "/tmp/merge/add.json", "--output", output)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(read(output), scene_bytes(scene_doc({"m": module("m", variables=[
                    permissive(["/a", "/b"])])}, priority=4)))

    def test_failures_leave_the_output_alone(self):
        good = scene_bytes(scene_doc({}))
        input_failures = [
            ({}, ["/tmp/merge/good.json"], ENOENT_TEXT),
            ({self.BASE: b'{"scene": 1}'}, ["/tmp/merge/good.json"],
             "failed to load base_on policy from /tmp/merge/base.json: failed to deserialize policy: "
             "invalid type: integer `1`, expected a string at line 1 column 11"),
            ({self.BASE: b"\xff"}, ["/tmp/merge/good.json"], "stream did not contain valid UTF-8"),
            ({self.BASE: good}, ["/tmp/merge/missing.json"], "failed to load to_add policy: " + ENOENT_TEXT),
            ({self.BASE: good}, ["/tmp/merge/good.json", "/tmp/merge/bad.json"],
             "failed to load to_add policy: failed to deserialize policy: "
             "missing field `enabled` at line 1 column 25"),
        ]
        # An output that cannot be written (nor its lock created) is reported only
        # after every input has been read; a fault in an input comes first.
        save_failures = {"no scene directory": ENOENT_TEXT, "read-only scene directory": EROFS_TEXT}
        cases = [(files, added, message, situation)
                 for files, added, message in input_failures for situation in (None, *save_failures)]
        cases += [({self.BASE: good}, ["/tmp/merge/good.json"], "failed to save merged policy: " + text, situation)
                  for situation, text in save_failures.items()]
        for files, added, message, situation in cases:
            with self.subTest(message=message, situation=situation):
                self.setUp()
                write("/tmp/merge/good.json", good)
                write("/tmp/merge/bad.json", '{"scene": "obx_defender"}')
                for path, data in files.items():
                    write(path, data)
                write(EXECTL_JSON, "old")
                args = [arg for path in added for arg in ("-a", path)]
                with contextlib.ExitStack() as stack:
                    if situation == "no scene directory":
                        shutil.rmtree(SCENE_DIR)
                    elif situation == "read-only scene directory":
                        stack.enter_context(read_only(SCENE_DIR))
                    self.assert_failure(self.run_tool("merge", "-b", self.BASE, *args, "-o", EXECTL_JSON),
                                        message + "\n")
                outermost = message if message.startswith(("No such", "stream")) else message.split(": ")[0]
                self.assert_logged_failure(outermost)
                if situation != "no scene directory":
                    self.assertEqual(read(EXECTL_JSON), b"old")

    def test_full_disk_leaves_the_old_output_whole(self):
        write(EXECTL_JSON, scene_bytes(scene_doc({})))
        write(self.BASE, scene_bytes(scene_doc({"m": module("m", variables=[permissive(["/a"] * 200)])})))
        write("/tmp/merge/add.json", scene_bytes(scene_doc({})))
        with full_disk(SCENE_DIR):
            self.assert_failure(self.run_tool("merge", "-b", self.BASE, "-a", "/tmp/merge/add.json", "-o", EXECTL_JSON),
                                "failed to save merged policy: " + ENOSPC_TEXT + "\n")
            self.assertEqual(read(EXECTL_JSON), scene_bytes(scene_doc({})))
            # The hidden file is the scene lock the merge holds, as the libraries do.
            self.assertEqual(sorted(os.listdir(SCENE_DIR)), [".obx_exectl.json.lock", "filler", "obx_exectl.json"])


def main():
    global ARGS, SYSLOG
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--plugin-manager", required=True)
    parser.add_argument("--lock-holder", required=True)
    parser.add_argument("--exectl-edit", required=True)
    parser.add_argument("suite")
    ARGS = parser.parse_args()
    SYSLOG = Syslog()
    unittest.main(argv=[sys.argv[0], "-v", ARGS.suite])


if __name__ == "__main__":
    main()
