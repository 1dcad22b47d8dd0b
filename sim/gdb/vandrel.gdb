# gdb settings for vandrel-sim's GDB server: `source sim/gdb/vandrel.gdb`
# (or gdb's -x), then `target remote :PORT`.
#
# gdb keeps the registers it has read until the core next stops, and a
# `monitor` command is no stop to it: after `monitor reset` it would still
# show where the core was. This makes it read them again after every
# monitor command.
define hookpost-monitor
  maintenance flush register-cache
end
