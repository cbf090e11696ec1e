# 200 attributes (T0..T199 .Dat), 10 changes a second each, for N seconds, over
# one RTDB session: historian_writer.py PORT SECONDS (used by historian_bench.sh).
import socket, struct, sys, time
port, seconds = int(sys.argv[1]), int(sys.argv[2])
req = socket.create_connection(("127.0.0.1", port)); ev = socket.create_connection(("127.0.0.1", port))
req.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
def recv_exact(n):
    b = b""
    while len(b) < n:
        c = req.recv(n - len(b))
        if not c: raise SystemExit("closed")
        b += c
    return b
def set_(name, value):
    v = value.encode() + b"\0"
    msg = struct.pack(">5i", 84 + len(v), 3, 2, 17, 0) + name.encode().ljust(64, b"\0") + v
    req.sendall(msg)
    length = struct.unpack(">i", recv_exact(4))[0]
    recv_exact(length - 4)
start = time.monotonic(); n = 0
for tick in range(seconds * 10):
    for a in range(200):
        n += 1
        set_(f"T{a}", str(n))
    due = start + (tick + 1) * 0.1
    time.sleep(max(0, due - time.monotonic()))
print("sets", n, "in", round(time.monotonic() - start, 1), "s")
