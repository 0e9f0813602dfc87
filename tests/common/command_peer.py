"""Stand-in server program for the command layer tests.

Usage: command_peer.py SCENARIOS.json
Binds 127.0.0.1 on a free port and prints the port on the first line of stdout.
Each POST is answered by the scenario named after the action (the last path segment
of ".../program.exe/ACTION/"): {"status": int, "body_hex": str}. The action "echo"
answers "ok" with the request it received (path, cookie, content type, form body), so a
test can see exactly what went out; "history" answers the list of earlier requests.
"""
import binascii
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        segments = [s for s in self.path.split("/") if s]
        action = segments[-1] if segments else ""
        seen = {
            "status": "ok",
            "path": self.path,
            "cookie": self.headers.get("Cookie"),
            "content_type": self.headers.get("Content-Type"),
            "body": body.decode("latin-1"),
        }
        if action == "history":
            status = 200
            reply = json.dumps(self.server.history).encode()
        elif action == "echo":
            status = 200
            reply = json.dumps(seen).encode()
        else:
            self.server.history.append(seen)
            scenario = self.server.scenarios.get(action, {"status": 404, "body_hex": ""})
            status = scenario["status"]
            reply = binascii.unhexlify(scenario["body_hex"])
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def main():
    with open(sys.argv[1], "r", encoding="utf-8") as f:
        scenarios = json.load(f)
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    server.scenarios = scenarios
    server.history = []
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
