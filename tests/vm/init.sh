#!/bin/busybox sh
# /init of the VM test's virtual machine: loads the USB gadget and HID
# modules, runs the gadget feeder over the scenarios named on the kernel's
# command line (vm.scenarios=a,b; all without it), writes the results as a
# tar onto the second disk (/dev/vda) and powers off.
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run

while read -r module params; do
  # shellcheck disable=SC2086 # the parameters are words of their own
  insmod "/lib/modules/$module" $params || echo "vm: cannot load $module"
done </etc/vm-modules
mount -t configfs configfs /sys/kernel/config

# A sign of life on the console every ten seconds: the test ends a guest
# that says nothing for a minute.
(while sleep 10; do echo "vm: alive after $(cut -d' ' -f1 /proc/uptime) s"; done) &

scenarios="$(sed -n 's/.*vm\.scenarios=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' ')"
echo "vm: up after $(cut -d' ' -f1 /proc/uptime) s"
# shellcheck disable=SC2086 # one word per scenario
/usr/bin/callerid-vm-feeder /results /usr/bin/callerid-recorder $scenarios
echo "vm: the feeder ended with status $? after $(cut -d' ' -f1 /proc/uptime) s"

if [ -b /dev/vda ]; then
  if tar -c -f /dev/vda -C /results .; then
    sync
    echo "vm: results written"
  else
    echo "vm: the results could not be written"
  fi
else
  echo "vm: no results disk"
fi
reboot -f
