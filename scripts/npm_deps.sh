#!/bin/sh
# Installs the npm packages of runnoch-opcua (opcua/node_modules) exactly as
# opcua/package-lock.json pins them, unless they are installed already.
set -e
cd "$(dirname "$0")/../opcua"
stamp=node_modules/.runnoch-package-lock.json
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
    exit 0
fi
echo "Installing the npm packages of runnoch-opcua (npm ci)"
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json "$stamp"
