'''org.kde.StatusNotifierWatcher for the tray item's tests: a watcher with one host.

Parameters:
  HostRegistered: what IsStatusNotifierHostRegistered says (default True)
  RegisterError: when set, RegisterStatusNotifierItem refuses with this message
  ListAs: how the list names an item: "name" (default), "kde" (name/StatusNotifierItem) or
          "gnome" (name@/StatusNotifierItem, as GNOME's AppIndicator extension lists it), or
          "none": a watcher without RegisteredStatusNotifierItems, that announces nothing
  DropFirst: how many registrations it accepts and then forgets, listing nothing and saying
             nothing, as GNOME's AppIndicator extension does when it fails to read a new item
             (default 0)

DropItem(name) forgets a listed item and says so with StatusNotifierItemUnregistered, as a
host does that lets an item go.
'''

import dbus

BUS_NAME = 'org.kde.StatusNotifierWatcher'
MAIN_OBJ = '/StatusNotifierWatcher'
MAIN_IFACE = 'org.kde.StatusNotifierWatcher'
SYSTEM_BUS = False


def load(mock, parameters):
    # Added before the mock's main loop runs, so a caller that sees the name never meets a
    # watcher without its methods.
    listing = parameters.get('ListAs', 'name') != 'none'
    properties = {
        'IsStatusNotifierHostRegistered': dbus.Boolean(parameters.get('HostRegistered', True)),
        'ProtocolVersion': dbus.Int32(0),
    }
    if listing:
        properties['RegisteredStatusNotifierItems'] = dbus.Array([], signature='s')
    mock.AddProperties(MAIN_IFACE, properties)
    refusal = parameters.get('RegisterError')
    suffix = {'name': '', 'kde': '/StatusNotifierItem', 'gnome': '@/StatusNotifierItem',
              'none': ''}[parameters.get('ListAs', 'name')]
    listed = 'self.props[%r]["RegisteredStatusNotifierItems"]' % MAIN_IFACE
    if not listing:
        register = 'pass'
    elif refusal:
        register = ('raise dbus.exceptions.DBusException(%r, '
                    'name="org.kde.StatusNotifierWatcher.Refused")' % str(refusal))
    else:
        register = ('dropped = getattr(self, "nocturo_dropped", 0)\n'
                    'if dropped < %d:\n'
                    '    self.nocturo_dropped = dropped + 1\n'
                    'else:\n'
                    '    entry = args[0] + %r\n'
                    '    %s.append(entry)\n'
                    '    self.EmitSignal(%r, "StatusNotifierItemRegistered", "s", [entry])\n'
                    % (int(parameters.get('DropFirst', 0)), suffix, listed, MAIN_IFACE))
    drop = ('entry = args[0] + %r\n'
            '%s.remove(entry)\n'
            'self.EmitSignal(%r, "StatusNotifierItemUnregistered", "s", [entry])\n'
            % (suffix, listed, MAIN_IFACE))
    mock.AddMethods(MAIN_IFACE, [
        ('RegisterStatusNotifierItem', 's', '', register),
        ('RegisterStatusNotifierHost', 's', '', ''),
        ('DropItem', 's', '', drop),
    ])
