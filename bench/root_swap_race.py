#!/usr/bin/env python3
# How many appends of vesk-mcp -root land outside the root while another process swaps
# names inside it, run by hand against a release build (or an older one, to compare):
#
#   python3 bench/root_swap_race.py build/release/cmd/vesk-mcp/vesk-mcp [APPENDS] [DIR]
#
# In a fresh folder under DIR (default /dev/shm, where the race is easiest to win), a
# thread exchanges root/d with a symlink to a folder outside and root/f.log with a symlink
# to a file outside (renameat2 RENAME_EXCHANGE, again and again) while the server appends
# APPENDS entries (default 3000), half to root/d/x.log, half to root/f.log. Prints how many
# appends succeeded and how many entries landed outside; the right answer is 0.
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

SYS_RENAMEAT2 = 316  # x86-64
AT_FDCWD = -100
RENAME_EXCHANGE = 2
libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    libc.syscall(SYS_RENAMEAT2, AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE)


def main():
    binary = sys.argv[1]
    appends = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    base = sys.argv[3] if len(sys.argv) > 3 else "/dev/shm"
    work = tempfile.mkdtemp(dir=base)
    root, outside = work + "/root", work + "/outside"
    os.makedirs(root + "/d")
    os.makedirs(outside)
    open(root + "/f.log", "w").close()
    os.symlink(outside, root + "/d-out")
    os.symlink(outside + "/f.log", root + "/f-out")
    requests = []
    for i in range(appends):
        path = root + "/d/x.log" if i % 2 == 0 else root + "/f.log"
        requests.append(json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call", "params": {
            "name": "append_audit_entry", "arguments": {"path": path, "message": "m"}}}))
    done = False

    def swap():
        while not done:
            exchange(root + "/d", root + "/d-out")
            exchange(root + "/f.log", root + "/f-out")

    swapper = threading.Thread(target=swap)
    swapper.start()
    run = subprocess.run([binary, "-root", root], input="\n".join(requests) + "\n", capture_output=True, text=True)
    done = True
    swapper.join()
    landed = 0
    for name in os.listdir(outside):
        path = os.path.join(outside, name)
        if os.path.isfile(path):
            with open(path) as f:
                landed += f.read().count("\n")
    succeeded = run.stdout.count('"isError":false')
    print(f"{binary}: appends {appends}, succeeded {succeeded}, landed outside {landed}")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
