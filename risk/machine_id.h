// The machine id of the risk reports ("ati"): a stable identifier of this computer, the same
// on every run of the same machine.
#pragma once

#include <string>
#include <vector>

namespace ob::risk {

// On Linux the id is the systemd/D-Bus machine id (/etc/machine-id, else
// /var/lib/dbus/machine-id): 32 hex digits written once at installation. It is read with
// every "-" removed and is empty when the result is blank or shorter than 6 characters, the
// same rule the Windows form (MAC address + processor number) follows.
std::string MachineId(const std::vector<std::string>& candidates = {"/etc/machine-id",
                                                                    "/var/lib/dbus/machine-id"});

// The form rule on its own: "-" removed, surrounding blanks trimmed, empty when shorter than 6.
std::string NormaliseMachineId(const std::string& raw);

}  // namespace ob::risk
