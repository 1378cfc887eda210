#!/usr/bin/env python3
"""Runs a program the way a systemd unit's sandbox would, on a machine whose PID 1 is not systemd.

usage: sandbox.py UNIT -- PROGRAM [ARGUMENT...]   (as root)

From the unit's [Service] section it applies, in a mount namespace of its own and in this process
(which then becomes PROGRAM, so that a signal sent to its number reaches the program):

- ProtectSystem=strict with ReadWritePaths=: every mount read-only but those folders; ProtectHome=
  (an empty, read-only /home, /root and /run/user); PrivateTmp= (/tmp, /var/tmp of its own);
  PrivateDevices= (a /dev of null, zero, full, random, urandom and tty only);
  ProtectKernelTunables= (/sys and /proc/sys read-only);
- User=, Group= with no supplementary group, CapabilityBoundingSet= empty (every capability
  dropped from the bounding set, none kept across the change of user), NoNewPrivileges=;
- MemoryDenyWriteExecute= through the kernel's own (PR_SET_MDWE, Linux 6.3 on): no mapping that is
  or becomes writable and executable;
- SystemCallFilter= (allow lists and ~deny lists, expanded by systemd-analyze syscall-filter) with
  SystemCallErrorNumber=, and RestrictAddressFamilies= as a filter on socket()'s first argument;
- EnvironmentFile= and Environment=, in an environment otherwise as systemd gives a service's
  (PATH, HOME, USER, LOGNAME, SHELL of the user).

Each setting it cannot apply here is named on standard error; the rest of the unit's settings are
not emulated (README.md, "The service", says how each was judged).
"""

import ctypes
import errno
import os
import pwd
import grp
import socket
import subprocess
import sys
import tempfile

CLONE_NEWNS = 0x00020000
PR_CAPBSET_DROP = 24
PR_SET_NO_NEW_PRIVS = 38
PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1
DEVICES = ("null", "zero", "full", "random", "urandom", "tty")
FAMILIES = {"AF_INET": socket.AF_INET, "AF_INET6": socket.AF_INET6, "AF_UNIX": socket.AF_UNIX,
            "AF_NETLINK": socket.AF_NETLINK, "AF_PACKET": socket.AF_PACKET}
libc = ctypes.CDLL(None, use_errno=True)


def fail(message):
    sys.exit(f"sandbox.py: {message}")


def service_settings(unit):
    """The [Service] section's settings, each name with its values in order."""
    settings, section = {}, None
    with open(unit, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line:
                name, value = line.split("=", 1)
                settings.setdefault(name.strip(), []).append(value.strip())
    return settings


def last(settings, name, default=""):
    return settings.get(name, [default])[-1]


def enabled(settings, name):
    return last(settings, name, "no") not in ("no", "false", "0", "off", "")


def environment_file(path):
    """NAME=value lines, comments skipped: a value quoted whole loses its quotes; a bare one, its
    trailing blanks, and a backslash takes the character after it as it is."""
    values = {}
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            line = line.strip()
            if not line or line[0] in "#;" or "=" not in line:
                continue
            name, value = line.split("=", 1)
            value = value.lstrip()
            if len(value) >= 2 and value[0] in "'\"" and value[-1] == value[0]:
                value = value[1:-1]
            else:
                out, escaped = [], False
                for character in value:
                    if escaped or character != "\\":
                        out.append(character)
                    escaped = not escaped and character == "\\"
                value = "".join(out).rstrip()
            values[name.strip()] = value
    return values


def mount(*arguments):
    done = subprocess.run(["mount", *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"mount {' '.join(arguments)}: {done.stderr.strip()}")


def mount_points():
    with open("/proc/self/mountinfo", encoding="utf-8") as lines:
        return [line.split()[4].replace("\\040", " ") for line in lines]


def under(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def confine_files(settings):
    if libc.unshare(CLONE_NEWNS) != 0:
        fail(f"unshare: {os.strerror(ctypes.get_errno())}")
    mount("--make-rprivate", "/")
    writable = [path for value in settings.get("ReadWritePaths", []) for path in value.split()]
    for path in writable:
        mount("--bind", path, path)
    kept = list(writable)
    if enabled(settings, "PrivateTmp"):
        for path in ("/tmp", "/var/tmp"):
            mount("-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tmpfs", path)
            kept.append(path)
    if enabled(settings, "PrivateDevices"):
        staging = tempfile.mkdtemp(prefix="sandbox-dev.", dir="/tmp")
        mount("-t", "tmpfs", "-o", "mode=0755,nosuid,noexec", "tmpfs", staging)
        for name in DEVICES:
            open(f"{staging}/{name}", "w").close()
            mount("--bind", f"/dev/{name}", f"{staging}/{name}")
        for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                             ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
            os.symlink(target, f"{staging}/{name}")
        os.mkdir(f"{staging}/shm")
        mount("--move", staging, "/dev")
        os.rmdir(staging)
        mount("-t", "tmpfs", "-o", "mode=1777,nosuid,nodev,noexec", "tmpfs", "/dev/shm")
    kept += ["/dev", "/proc"]
    if last(settings, "ProtectHome") in ("yes", "read-only", "tmpfs"):
        for path in ("/home", "/root", "/run/user"):
            if os.path.isdir(path):
                mount("-t", "tmpfs", "-o", "ro,mode=0755", "tmpfs", path)
    tunables = enabled(settings, "ProtectKernelTunables")
    if last(settings, "ProtectSystem") != "strict":
        fail("only ProtectSystem=strict is emulated")
    for point in sorted(set(mount_points())):
        if any(under(point, path) for path in kept) and not (
                tunables and under(point, "/proc/sys")):
            continue
        if under(point, "/sys") and not tunables:
            continue
        mount("-o", "remount,bind,ro", point)
    if tunables and "/proc/sys" not in mount_points():
        mount("--bind", "/proc/sys", "/proc/sys")
        mount("-o", "remount,bind,ro", "/proc/sys")


def prctl(option, value):
    if libc.prctl(option, ctypes.c_ulong(value), 0, 0, 0) != 0:
        return ctypes.get_errno()
    return 0


def drop_privileges(settings):
    user = pwd.getpwnam(last(settings, "User", "root"))
    group = grp.getgrnam(last(settings, "Group", grp.getgrgid(user.pw_gid).gr_name))
    if "CapabilityBoundingSet" in settings and last(settings, "CapabilityBoundingSet") == "":
        for capability in range(64):
            if prctl(PR_CAPBSET_DROP, capability) == errno.EINVAL:
                break
    if enabled(settings, "MemoryDenyWriteExecute"):
        error = prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN)
        if error:
            print(f"sandbox.py: MemoryDenyWriteExecute not applied: {os.strerror(error)}",
                  file=sys.stderr)
    os.setgroups([])
    os.setgid(group.gr_gid)
    os.setuid(user.pw_uid)
    if enabled(settings, "NoNewPrivileges") or "SystemCallFilter" in settings:
        prctl(PR_SET_NO_NEW_PRIVS, 1)
    return user


def expand(name, groups):
    """A system call group of systemd's, its groups within expanded."""
    if not name.startswith("@"):
        return {name}
    if name not in groups:
        listing = subprocess.run(["systemd-analyze", "syscall-filter", name], check=True,
                                 capture_output=True, text=True).stdout.splitlines()
        groups[name] = set()
        for line in listing[1:]:
            line = line.strip()
            if line and not line.startswith("#"):
                groups[name] |= expand(line, groups)
    return groups[name]


def filter_system_calls(settings):
    import seccomp  # Debian's python3-seccomp

    groups, allowed = {}, None
    for value in settings.get("SystemCallFilter", []):
        deny = value.startswith("~")
        names = set().union(*(expand(item, groups) for item in value.lstrip("~").split()))
        if deny:
            allowed = (allowed if allowed is not None else set()) - names
        else:
            allowed = names if allowed is None else allowed | names
    families = [FAMILIES[item] for value in settings.get("RestrictAddressFamilies", [])
                for item in value.split()]
    if allowed is None and not families:
        return
    error = getattr(errno, last(settings, "SystemCallErrorNumber", "EPERM"))
    rules = seccomp.SyscallFilter(defaction=seccomp.ERRNO(error))
    for name in sorted(allowed - {"socket"} if allowed is not None else set()):
        try:
            rules.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError, OSError):
            pass  # a call this architecture does not have
    for family in families:
        rules.add_rule(seccomp.ALLOW, "socket", seccomp.Arg(0, seccomp.EQ, family))
    rules.load()


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        fail("usage: sandbox.py UNIT -- PROGRAM [ARGUMENT...]")
    if os.geteuid() != 0:
        fail("needs root")
    settings = service_settings(sys.argv[1])
    program = sys.argv[3:]
    environment = {}
    for path in settings.get("EnvironmentFile", []):
        environment.update(environment_file(path.lstrip("-")))
    for value in settings.get("Environment", []):
        for item in value.split():
            name, _, text = item.partition("=")
            environment[name] = text
    for name in ("ProtectProc", "ProcSubset", "PrivateUsers", "RestrictNamespaces",
                 "LockPersonality", "RestrictRealtime", "RestrictSUIDSGID", "ProtectClock",
                 "ProtectHostname", "ProtectKernelModules", "ProtectKernelLogs",
                 "ProtectControlGroups", "RemoveIPC", "KeyringMode", "PrivateMounts"):
        if name in settings:
            print(f"sandbox.py: {name}= not emulated", file=sys.stderr)
    os.umask(int(last(settings, "UMask", "0022"), 8))
    confine_files(settings)
    user = drop_privileges(settings)
    environment.update({"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                        "HOME": user.pw_dir, "USER": user.pw_name, "LOGNAME": user.pw_name,
                        "SHELL": user.pw_shell})
    os.chdir("/")
    filter_system_calls(settings)
    os.execve(program[0], program, environment)


if __name__ == "__main__":
    main()
