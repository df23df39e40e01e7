#!/usr/bin/env python3
"""A desktop notification service for tests: owns org.freedesktop.Notifications
on the session bus it is started on and appends every Notify call to a file,
one JSON object a line ({"app_name", "summary", "body", "hints"}).

    fake_notifications.py RECORD_FILE

Prints "ready" on stdout once the name is owned; ends on SIGTERM.
"""

import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Service(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 0

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        # Saying "body-markup" makes clients send markup, which is what the
        # escaping must survive.
        return ["body", "body-markup", "actions"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("recording-notifications", "tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        entry = {
            "app_name": str(app_name),
            "summary": str(summary),
            "body": str(body),
            "hints": sorted(str(k) for k in hints.keys()),
        }
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")
        return dbus.UInt32(self.next_id)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    if len(sys.argv) != 2:
        print("usage: fake_notifications.py RECORD_FILE", file=sys.stderr)
        return 2
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("the notification name is owned by another service", file=sys.stderr)
        return 1
    service = Service(bus, sys.argv[1])
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del service
    return 0


if __name__ == "__main__":
    sys.exit(main())
