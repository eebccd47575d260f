// SPDX-License-Identifier: MIT
// Users' toolchains may be older: the public headers must stand alone as C++11, and the
// version header must say the project's version.
#include "cserialport/SerialPort.h"
#include "cserialport/Version.h"

static_assert(sizeof(eParityBitStop) > 0, "the header declares the parity choice");
static_assert(CSERIALPORT_VERSION_MAJOR == EXPECTED_MAJOR && CSERIALPORT_VERSION_MINOR == EXPECTED_MINOR &&
                  CSERIALPORT_VERSION_PATCH == EXPECTED_PATCH,
              "Version.h gives the project's version");
static_assert(CSERIALPORT_VERSION_NUMBER == EXPECTED_MAJOR * 10000 + EXPECTED_MINOR * 100 + EXPECTED_PATCH,
              "the version as one number");
static_assert(sizeof(CSERIALPORT_VERSION) > 5, "the version as text");
