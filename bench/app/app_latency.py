#!/usr/bin/python3
"""The app's own share of a round trip, without the helper's start-up: drops a request into the
mailbox (temporary file and rename, as the helper does) and waits for the reply file, watching for
it in a tight loop. Run by roundtrip.sh next to the running app (NOCTURO_MAILBOX set).

    app_latency.py [RUNS]
"""

import datetime
import json
import os
import statistics
import sys
import time
import uuid

BOX = os.environ["NOCTURO_MAILBOX"]


def iso(timestamp):
    moment = datetime.datetime.fromtimestamp(int(timestamp), datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def request(action, hours=None):
    """Milliseconds from the request's rename to its reply's appearance."""
    rid = str(uuid.uuid4()).upper()
    now = time.time()
    body = {"action": action, "endsAt": iso(now + hours * 3600) if hours else None, "id": rid,
            "issuedAt": iso(now), "mode": "lockScreen", "requester": "bench"}
    temporary = f"{BOX}/requests/.{rid}.tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        json.dump(body, file)
    reply = f"{BOX}/replies/{rid}.json"
    start = time.perf_counter()
    os.rename(temporary, f"{BOX}/requests/{rid}.json")
    while not os.path.exists(reply):
        pass
    elapsed = (time.perf_counter() - start) * 1000
    os.unlink(reply)
    return elapsed


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    starts = []
    for _ in range(runs):
        request("off")
        starts.append(request("on", 2))
    covered = [request("on", 1) for _ in range(runs)]
    for case, times in (("start", starts), ("covered", covered)):
        times.sort()
        print(f"{case:8} app alone: median {statistics.median(times):.2f} ms, "
              f"p90 {times[int(len(times) * 0.9)]:.2f} ms over {len(times)} runs")


if __name__ == "__main__":
    main()
