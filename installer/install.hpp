// The installation sequence: fetches the service's CA certificate, keeps it in
// three files under the system drive's ProgramData folder and hands it to every
// trust store the program knows, reporting through the status record only.
#pragma once

void install();
