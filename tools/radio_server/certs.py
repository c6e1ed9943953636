"""A throw-away certificate authority and server certificate, made with the openssl CLI."""

import os
import subprocess

DEFAULT_NAMES = ["IP:127.0.0.1", "DNS:localhost"]


def _run(args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(directory, names=None):
    """Writes ca.pem, server.pem and server.key into directory; returns their paths.

    names: the server certificate's subjectAltName entries ("IP:...", "DNS:...").
    """
    names = names or DEFAULT_NAMES
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run(["req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
          "-subj", "/CN=Lumirel stand-in test authority",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], directory)
    _run(["req", *ec, "-keyout", "server.key", "-out", "server.csr",
          "-subj", "/CN=stand-in radio server"], directory)
    with open(os.path.join(directory, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join(names) + "\n")
    _run(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
          "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem"],
         directory)
    return (os.path.join(directory, "ca.pem"), os.path.join(directory, "server.pem"),
            os.path.join(directory, "server.key"))
