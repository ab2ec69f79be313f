# Sourced by the scripts that start servers on loopback: free_port FIRST prints
# the first port from FIRST on that nobody uses now, for TCP and UDP both.
free_port() {
  python3 - "$1" <<'PY'
import socket, sys
for port in range(int(sys.argv[1]), int(sys.argv[1]) + 500):
    try:
        t = socket.socket(); t.bind(("127.0.0.1", port))
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.1", port))
        t.close(); u.close(); print(port); break
    except OSError:
        pass
PY
}
