#!/usr/bin/env bash
# Builds the Debian package in a build tree of its own (kept between runs),
# has lintian check it when LINTIAN names it, and installs it with dpkg into
# a throw-away root with its own admin folder (dpkg's chrootless mode, under
# fakeroot). There the maintainer scripts register the installed server,
# which the installed tool then finds as root and as an ordinary user;
# removal takes the registration out again, and purging keeps the machine
# hive. A registration that fails fails the configuration with a clear
# message, and an unregistration that fails does not stop the removal.
# dpkg runs with every registry variable naming a decoy, as an
# administrator's shell may: the scripts use the machine hive all the same.
#
#   package_test.sh SOURCE_DIR TEST_BUILD_DIR LINTIAN [CMAKE_ARGS...]
set -Eeuo pipefail
source=$1
build=$2
lintian=$3
shift 3
work=$(mktemp -d /tmp/zeprtl-package-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
# A failure is reported on the test's own standard error (3), also from a
# function whose output goes to a file, with the output of the last dpkg run
# that was kept.
exec 3>&2
trap 'echo "package test failed at line $LINENO" >&3; cat "$work/out.txt" >&3 2>/dev/null' ERR
unset LD_LIBRARY_PATH ZEPRTL_REGISTRY ZEPRTL_MACHINE_REGISTRY ZEPRTL_USER_REGISTRY
chmod 0755 "$work"   # the ordinary user walks into the root
root=$work/root
hive=$root/var/lib/zeprtl/machine.db
server=/usr/lib/x86_64-linux-gnu/libzeprtl.so
class_key='HKCR\CLSID\{7C4E2A91-3D5B-4F68-B1A2-5E9D0C3F4A17}'
typelib_key='HKCR\TypeLib\{2B8F6D13-3D5B-4F68-B1A2-5E9D0C3F4A17}'

# The machine hive is the throw-away root's. dpkg's scripts name it from
# DPKG_ROOT themselves, whatever the registry variables of dpkg's
# environment say: those name decoys, in a folder that must stay empty.
# Root's runs and the ordinary user's name the hive here, and each gets a
# user hive of its own; dpkg's scripts get a home folder of their own, so
# that no run touches a real home.
decoys=$work/decoys
mkdir "$decoys" "$work/dpkg-home"
dpkg_env=(ZEPRTL_REGISTRY="$decoys/one.db" ZEPRTL_MACHINE_REGISTRY="$decoys/machine.db"
          ZEPRTL_USER_REGISTRY="$decoys/user.db" HOME="$work/dpkg-home"
          XDG_DATA_HOME="$work/dpkg-home/data")
root_env=(ZEPRTL_MACHINE_REGISTRY="$hive" ZEPRTL_USER_REGISTRY="$work/root-user.db")
user_env=(ZEPRTL_MACHINE_REGISTRY="$hive" ZEPRTL_USER_REGISTRY="$work/user/user.db")

deb=$("$source/packaging/deb/build-deb.sh" "$build" "$@")
test "$(basename "$deb")" = zeprtl_1.0.0_amd64.deb
if [ -n "$lintian" ]; then
  # Errors and warnings fail; the package's overrides name those it keeps.
  # Exit status 1 is lintian's for errors found, anything else its failure.
  "$lintian" --tag-display-limit 0 "$deb" > "$work/lintian.txt" 2>&1 || [ $? -eq 1 ]
  if grep -E '^[EW]: ' "$work/lintian.txt"; then false; fi
fi

# The root's dpkg database knows the packages the package depends on as
# this machine has them installed, so dpkg checks the computed Depends.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
# On a multiarch machine a bare name may stand for the package of several
# architectures (libc6 beside libc6:i386); the package's own is meant.
read -r -a names <<< "$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[|,]/ /g')"
test ${#names[@]} -gt 0
arch=$(dpkg-deb -f "$deb" Architecture)
depends=()
for name in "${names[@]}"; do
  if dpkg-query -W "$name:$arch" > /dev/null 2>&1; then
    depends+=("$name:$arch")
  else
    depends+=("$name")
  fi
done
dpkg-query -s "${depends[@]}" > "$root/var/lib/dpkg/status"
for package in $(dpkg-query -W -f '${binary:Package}\n' "${depends[@]}"); do
  touch "$root/var/lib/dpkg/info/$package.list"
done

# Fails when anything was made where a decoy points.
decoys_untouched() {
  test -z "$(ls -A "$decoys")"
}
run_dpkg() {
  env "${dpkg_env[@]}" fakeroot dpkg --root="$root" --admindir="$root/var/lib/dpkg" \
    --force-script-chrootless --force-not-root --log="$work/dpkg.log" "$@"
}
status() {
  dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${db:Status-Status}' zeprtl
}
tool() {
  env "${root_env[@]}" "$root/usr/bin/zeprtl" "$@"
}
# The package tree's own tool, for the hive once the package is gone.
build_tool() {
  env "${root_env[@]}" "$build/bin/zeprtl" "$@"
}
# The installed tool run by the ordinary user, uid and gid 65534 (the caller
# itself when it is not root), with a home folder of its own.
user_id=65534
user_gid=65534
if [ "$(id -u)" -ne 0 ]; then
  user_id=$(id -u)
  user_gid=$(id -g)
fi
read_as_user() {
  install -d -o "$user_id" -g "$user_gid" -m 0700 "$work/user"
  local run=(env "${user_env[@]}" HOME="$work/user" "$root/usr/bin/zeprtl" "$@")
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid "$user_id" --regid "$user_gid" --clear-groups "${run[@]}"
  else
    "${run[@]}"
  fi
}

# A machine hive that cannot be opened fails the configuration, saying why
# and how to finish it.
mkdir -p "$hive"
if run_dpkg -i "$deb" > "$work/out.txt" 2>&1; then false; fi
grep -q "cannot open .*machine.db" "$work/out.txt"
grep -q "zeprtl: cannot register $server in the machine registry" "$work/out.txt"
grep -q "dpkg --configure zeprtl" "$work/out.txt"
test "$(status)" = half-configured
rmdir "$hive"
run_dpkg --configure zeprtl > /dev/null
test "$(status)" = installed

# Everything in Debian's places, the folder of the hive readable by all.
for file in usr/bin/zeprtl "$server" "${server#/}.1" usr/lib/x86_64-linux-gnu/libzeprtl-platform.so.1 \
    usr/include/zeprtl/product/product_info.h usr/lib/x86_64-linux-gnu/pkgconfig/zeprtl.pc \
    usr/lib/x86_64-linux-gnu/cmake/ZepRtl/ZepRtlConfig.cmake usr/share/man/man1/zeprtl.1.gz \
    usr/share/bash-completion/completions/zeprtl usr/share/doc/zeprtl/copyright \
    usr/share/doc/zeprtl/changelog.gz; do
  test -e "$root/${file#/}"
done
test "$(stat -c %a "$root/var/lib/zeprtl")" = 755

# The registered server, found by the installed tool as root and as an
# ordinary user; the type library is registered too.
root_info=$(tool info --json)
user_info=$(read_as_user info --json)
grep -qF "\"serverPath\": \"$root$server\"" <<< "$root_info"
grep -qF "\"serverPath\": \"$root$server\"" <<< "$user_info"
tool reg query "$typelib_key" > /dev/null
decoys_untouched

# Removal takes the class and the type library out and keeps the hive.
run_dpkg -r zeprtl > /dev/null
test "$(status)" = config-files
test ! -e "$root/usr/bin/zeprtl"
build_tool reg query 'HKCR\CLSID' > /dev/null
if build_tool reg query "$class_key" > /dev/null 2>&1; then false; fi
if build_tool reg query "$typelib_key" > /dev/null 2>&1; then false; fi
decoys_untouched

# An unregistration that fails warns and still removes the package.
run_dpkg -i "$deb" > /dev/null
mv "$hive" "$work/hive.db"
mkdir "$hive"
run_dpkg -r zeprtl > "$work/out.txt" 2>&1
grep -q "zeprtl: warning: 'zeprtl unregister' of $server failed" "$work/out.txt"
test "$(status)" = config-files
rmdir "$hive"
mv "$work/hive.db" "$hive"

# Purging leaves the machine hive in place, with what it holds (the
# registration the failed unregistration left).
run_dpkg -P zeprtl > /dev/null
if status > /dev/null 2>&1; then false; fi   # dpkg has forgotten it
build_tool reg query "$class_key" > /dev/null
decoys_untouched
echo "package test passed"
