#!/usr/bin/python3
"""Runs the Orca screen reader for a test, so that what it would say can be
read back from its debug file.

  orca_oracle.py DEBUG_FILE

Every utterance is logged as a line `HH:MM:SS.ffffff - SPEECH OUTPUT: '…'`.
Run it with /usr/bin/python3 inside the test's D-Bus session and display.

Orca is the packaged /usr/bin/orca, changed here in four ways a test needs:
- no speech server: without a sound device the speech synthesizer blocks the
  first time Orca interrupts it, and Orca then handles no further event;
  utterances are still logged;
- the debug file is written line by line, so nothing is lost when the test
  kills Orca;
- Orca neither looks for nor refuses to start beside other Orcas of the same
  user (it would otherwise stop at a developer's own screen reader), and it
  keeps the name python3, so a developer's `orca --replace` leaves it alone;
- the settings are Orca's defaults (the test's own data folder holds none).
"""

import builtins
import sys

ORCA = "/usr/bin/orca"


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: orca_oracle.py DEBUG_FILE\n")
        return 2
    debug_file = sys.argv[1]

    plain_open = builtins.open

    def line_buffered_open(file, mode="r", *args, **kwargs):
        if str(file) == debug_file and "w" in mode:
            return plain_open(file, mode, buffering=1, encoding="utf-8", errors="replace")
        return plain_open(file, mode, *args, **kwargs)

    builtins.open = line_buffered_open

    import orca.speech
    orca.speech._initSpeechServer = lambda *args, **kwargs: None

    with plain_open(ORCA, encoding="utf-8") as source:
        code = compile(source.read(), ORCA, "exec")
    launcher = {"__name__": "orca_launcher", "__file__": ORCA}
    exec(code, launcher)
    launcher["otherOrcas"] = lambda: []
    launcher["setProcessName"] = lambda name: False
    sys.argv = [ORCA, "--debug-file=" + debug_file]
    return launcher["main"]()


if __name__ == "__main__":
    sys.exit(main())
