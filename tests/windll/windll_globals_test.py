"""Every mutable global of the code the filter libraries compile again (kernel,
graphics file I/O, interpreter, converters) is the conversion's own: no object
of those compiles lands in writable data that threads would share."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
import progtest as t  # noqa: E402

BUILD = os.path.abspath(os.path.join(t.BIN, ".."))
# The DOS and screen layers stand below the conversions; the shell's own data
# is the library's, shared by its conversions.
SHARED = ("/platform/dos/", "/platform/bios/", "windll_services.dir/shell.cpp.o")

objects = []
for target in ("windll_services", "windll_converter"):
    top = os.path.join(BUILD, "windll", "CMakeFiles", target + ".dir")
    for root, _, files in os.walk(top):
        objects += [os.path.join(root, f) for f in files if f.endswith(".o")]
t.check("library build objects found", len(objects) > 20)

for path in objects:
    if any(s in path.replace(os.sep, "/") for s in SHARED):
        continue
    out = subprocess.run(["objdump", "-t", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    shared = []
    for line in out.splitlines():
        f = line.split()
        # symbol table rows: value flags... section size name
        if " O " not in line or len(f) < 5:
            continue
        section, name = f[-3], f[-1]
        if section.startswith((".data", ".bss")) and not section.startswith(".data.rel.ro") \
                and not name.startswith(("DW.ref.", "_ZGV", "_ZTV", "_ZTI", "_ZTS")):
            shared.append(name)
    t.check(f"{os.path.basename(path)}: no shared mutable globals {shared}", not shared)

t.finish()
