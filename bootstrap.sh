#!/usr/bin/env bash
# Installs the Debian packages that building and testing the server need, when they are missing.
# Safe to run again: it installs nothing when everything is there.
set -euo pipefail

packages=(g++ cmake ninja-build libboost-context-dev libgoogle-perftools-dev libgtest-dev libgmock-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
