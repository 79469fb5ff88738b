"""The Wine prefix in which the story drivers run the Windows build."""

import atexit
import os
import shutil
import subprocess
import tempfile


def prefisso_wine():
    """Makes a Wine prefix of the driver's own in a new temporary folder, points WINEPREFIX at
    it and starts its server; the server is stopped and the folder removed when the driver
    ends. Returns the folder. Raises CalledProcessError when the server does not start."""
    radice = tempfile.mkdtemp(prefix="rubrica-wine-")
    os.environ["WINEPREFIX"] = os.path.join(radice, "prefisso")
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="  # no Mono or Gecko to install
    # A server that stays until the end, started first with no pipe of a story's program as
    # its output: a server started by a story's program would hold that program's pipes open
    # for as long as any other program of the prefix runs.
    os.makedirs(os.environ["WINEPREFIX"])
    subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)

    def pulisci():
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(radice, ignore_errors=True)
    atexit.register(pulisci)
    return radice
