#!/usr/bin/env python3
"""What hostile clients cost tovalnex-server: its peak resident memory (VmHWM) during each attack
and how long a normal sync of another account takes meanwhile. Loopback only; each attack is
bounded in time. Run on demand (figures in bench/README.md):

    bench/server_attacks.py [path/to/tovalnex-server]

The attacks, without a valid token unless said:
  burst-then-stall  64 clients each send 16 MiB of a 17 MiB body fast, then stop sending;
  no-read           17 connections (the default workers and one more) pipeline 8 GETs of a 4 MiB
                    image each and never read the answers (the image uploaded with a token);
  byte-slots        2,000 connections that each send one byte.
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SERVER = sys.argv[1] if len(sys.argv) > 1 else "build/dev/server/tovalnex-server"


def kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def post(port, path, body, timeout=120):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read()


def sync_body(token, notes):
    return json.dumps({"product_code": "TOVALNEX", "session_token": token, "action": "sync",
                       "local_notes": notes, "last_sync_at": "1970-01-01 00:00:00"}).encode()


def timed_sync(port, token):
    start = time.monotonic()
    status, _ = post(port, "/api/v1/notes", sync_body(token, [{"client_id": "probe",
                                                                 "updated_at": "2026-12-14 10:00:00"}]))
    return status, (time.monotonic() - start) * 1000


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    return sock


def burst_then_stall(port, token):
    body_size = 17 * 1024 * 1024
    head = (f"POST /api/v1/notes HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {body_size}\r\n\r\n").encode()
    chunk = b'{"product_code":"TOVALNEX","session_token":"not-a-token","local_notes":[{"content":"' + \
        b"x" * (16 * 1024 * 1024)
    socks = []

    def send_one():
        try:
            sock = socket.create_connection(("127.0.0.1", port))
            socks.append(sock)
            sock.sendall(head + chunk)
        except OSError:
            pass

    threads = [threading.Thread(target=send_one) for _ in range(64)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    return socks


def no_read(port, token):
    image = b"\x89PNG\r\n\x1a\n" + b"p" * (4 * 1024 * 1024)
    status, answer = post(port, "/api/v1/upload", json.dumps({
        "product_code": "TOVALNEX", "session_token": token, "filename": "a.png",
        "image_base64": base64.b64encode(image).decode()}).encode())
    url = json.loads(answer)["url"]
    path = url[url.index("/api/v1/files/"):]
    get = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    socks = []
    for _ in range(17):
        sock = connect(port)
        sock.sendall(get * 8)
        socks.append(sock)
    return socks


def byte_slots(port, token):
    socks = []
    for _ in range(2000):
        try:
            sock = socket.create_connection(("127.0.0.1", port))
            sock.sendall(b"P")
            socks.append(sock)
        except OSError:
            break
    return socks


def main():
    folder = tempfile.mkdtemp(prefix="tovalnex-attacks-")
    database = os.path.join(folder, "db")
    token = subprocess.check_output([SERVER, "user", "add", "bench", "--database", database], text=True).strip()
    other = subprocess.check_output([SERVER, "user", "add", "other", "--database", database], text=True).strip()
    log = open(os.path.join(folder, "log"), "w+")
    server = subprocess.Popen([SERVER, "serve", "--listen", "127.0.0.1:0", "--database", database], stderr=log)
    try:
        port = None
        for _ in range(600):
            log.seek(0)
            text = log.read()
            if "listening on http://127.0.0.1:" in text:
                port = int(text.split("listening on http://127.0.0.1:")[1].split()[0].rstrip(","))
                break
            time.sleep(0.1)
        print("| attack | peak RSS during | a normal sync meanwhile |\n|---|---|---|")
        status, ms = timed_sync(port, other)
        print(f"| (none) | {kib(server.pid, 'VmHWM') // 1024} MiB | {status} in {ms:.0f} ms |")
        for name, attack in [("burst-then-stall", burst_then_stall), ("no-read", no_read),
                             ("byte-slots", byte_slots)]:
            with open(f"/proc/{server.pid}/clear_refs", "w") as refs:
                refs.write("5")
            socks = attack(port, token)
            status, ms = timed_sync(port, other)
            print(f"| {name} | {kib(server.pid, 'VmHWM') // 1024} MiB | {status} in {ms:.0f} ms |", flush=True)
            for sock in socks:
                sock.close()
            time.sleep(1)
    finally:
        server.terminate()
        server.wait(timeout=120)


if __name__ == "__main__":
    main()
