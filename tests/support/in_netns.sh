#!/bin/sh
# Runs a test inside the network namespace it was started in (unshare -rn):
# loopback up, with a private and a public test address on it.
set -e
ip link set lo up
ip addr add 10.77.0.1/8 dev lo
ip addr add 203.0.113.5/32 dev lo
exec "$@"
