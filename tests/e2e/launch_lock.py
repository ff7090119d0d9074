"""One start of the application through WebKitWebDriver at a time on this machine.

The driver picks a free port for the inspector of the application it starts, and the
application listens there only once it has started. Two tests starting theirs at the
same moment can be given the same port: the second application fails to listen, and its
driver reaches the first one, whose session is taken, and waits until it times out. The
lock is held from the request for a session until it is answered, by when the
application is listening."""
import contextlib
import fcntl
import os
import tempfile

LOCK = os.path.join(tempfile.gettempdir(), "burrowlock-webdriver-start.lock")


@contextlib.contextmanager
def one_start_at_a_time():
    with open(LOCK, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)
