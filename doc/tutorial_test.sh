#!/bin/bash
# Runs every ```sh block of doc/tutorial.md, in order, in one shell in an
# empty temporary directory, and fails when one fails. The ports the
# tutorial uses are free ports picked here.
#
#   doc/tutorial_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build_dir=$2
work=$(mktemp -d /tmp/runnoch-tutorial-XXXXXX)
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
export PORT=$(free_port) WEB_PORT=$(free_port) MODBUS_PORT=$(free_port)
export PATH="$build_dir/runtime:$build_dir/vfsm:$build_dir/diagram:$build_dir/monitor:$build_dir/web:$build_dir/tools:$build_dir/lab:$PATH"
export QT_QPA_PLATFORM=offscreen

# The blocks as one script: each block is announced, and the first command
# that fails ends the run with the block's number.
script="$work/tutorial.sh"
/usr/bin/python3 - "$source_dir/doc/tutorial.md" > "$script" <<'PY'
import sys
text = open(sys.argv[1]).read().split("\n")
blocks, block = [], None
for line in text:
    if block is None and line.strip() == "```sh":
        block = []
    elif block is not None and line.strip() == "```":
        blocks.append(block)
        block = None
    elif block is not None:
        block.append(line)
print("set -eo pipefail")
print("trap 'echo \"tutorial: block $BLOCK failed\" >&2; kill $(jobs -p) 2>/dev/null' ERR")
for n, b in enumerate(blocks, 1):
    print("BLOCK=%d; echo \"--- block %d\"" % (n, n))
    print("\n".join(b))
print("echo \"--- all %d blocks ran\"" % len(blocks))
PY
cd "$work" || exit 1
bash "$script"
status=$?
kill $(jobs -p) 2>/dev/null
[ $status -eq 0 ] && rm -rf "$work" || echo "tutorial: left in $work" >&2
exit $status
