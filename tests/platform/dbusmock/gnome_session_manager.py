'''python-dbusmock template: GNOME's session manager, holding inhibitions.

Inhibit hands out the cookies 41, 42, ...; Uninhibit takes one back. Each inhibition is an object
/org/gnome/SessionManager/Inhibitor{cookie} answering GetAppId, GetReason and GetFlags, and
GetInhibitors lists those still held. The methods are in place before the mock serves its first
call, so a client that asks as soon as the name appears is answered. Every call is in the mock's
call log (GetCalls).
'''

import dbus

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False

INHIBIT = '''
self.cookie += 1
path = "/org/gnome/SessionManager/Inhibitor%d" % self.cookie
self.AddObject(path, "org.gnome.SessionManager.Inhibitor", {}, [
    ("GetAppId", "", "s", "ret = %r" % str(args[0])),
    ("GetReason", "", "s", "ret = %r" % str(args[2])),
    ("GetFlags", "", "u", "ret = dbus.UInt32(%d)" % int(args[3])),
])
self.inhibitors.append(path)
ret = dbus.UInt32(self.cookie)
'''

UNINHIBIT = '''
path = "/org/gnome/SessionManager/Inhibitor%d" % int(args[0])
if path in self.inhibitors:
    self.inhibitors.remove(path)
    self.RemoveObject(path)
'''


def load(mock, _parameters):
    mock.cookie = 40
    mock.inhibitors = []
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'susu', 'u', INHIBIT),
        ('Uninhibit', 'u', '', UNINHIBIT),
        ('GetInhibitors', '', 'ao', 'ret = dbus.Array(self.inhibitors, signature="o")'),
    ])
