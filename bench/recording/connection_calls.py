#!/usr/bin/env python3
"""Times nuvaro_get_connections and nuvaro_get_connection_timeline on one
running nuvaro-mcp, quiet and while nuvaro-bench-recorder commits a segment
every few seconds, each request in turn with a pause between calls.

usage: connection_calls.py SERVER HOME RECORDER [ROUNDS] [PAUSE_SECONDS]

HOME is an XDG_DATA_HOME whose Nuvaro folder holds the store; it is written
to while recording, so give it a copy. Prints the first call and the
median and p90 of the rest for each tool and phase.
"""
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import time


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Server:
    def __init__(self, program, home):
        environment = dict(os.environ, XDG_DATA_HOME=home, TZ="Asia/Tokyo")
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=environment)
        self.next = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}})

    def request(self, method, params):
        self.next += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.next, "method": method, "params": params})
        started = time.perf_counter()
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()
        reply = self.process.stdout.readline()
        return (time.perf_counter() - started) * 1000.0, json.loads(reply)

    def call(self, tool, arguments):
        return self.request("tools/call", {"name": tool, "arguments": arguments})

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    program, home, recorder = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    pause = float(sys.argv[5]) if len(sys.argv) > 5 else 0.2
    database = os.path.join(home, "Nuvaro", "nuvaro.sqlite")
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        counterpart = db.execute("SELECT counterpart, COUNT(*) FROM sessions WHERE counterpart IS NOT NULL "
                                 "GROUP BY counterpart ORDER BY 2 DESC LIMIT 1").fetchone()[0]
    server = Server(program, home)
    first_connections, reply = server.call("nuvaro_get_connections", {"name": counterpart})
    node = reply["result"]["structuredContent"]["node"]["id"]
    first_timeline, _ = server.call("nuvaro_get_connection_timeline", {"id": node})
    print(f"counterpart {counterpart}; first calls: connections {first_connections:.1f} ms, "
          f"timeline {first_timeline:.1f} ms")
    calls = [("get_connections", "nuvaro_get_connections", {"name": counterpart}),
             ("get_connection_timeline", "nuvaro_get_connection_timeline", {"id": node})]

    def phase(name):
        times = {label: [] for label, _, _ in calls}
        for _ in range(rounds):
            for label, tool, arguments in calls:
                time.sleep(pause)
                elapsed, reply = server.call(tool, arguments)
                if reply.get("result", {}).get("isError"):
                    raise SystemExit(f"{label} failed: {reply}")
                times[label].append(elapsed)
        for label, values in times.items():
            print(f"{name:>15} {label:>24}: median {statistics.median(values):8.1f} ms  "
                  f"p90 {percentile(values, 0.9):8.1f} ms  max {max(values):8.1f} ms  ({len(values)} calls)")

    phase("quiet")
    writer = subprocess.Popen([recorder, database, "3"], stdout=subprocess.PIPE, text=True)
    writer.stdout.readline()  # the first commit is in
    try:
        phase("recording")
    finally:
        writer.terminate()
        writer.wait()
    server.close()


if __name__ == "__main__":
    main()
