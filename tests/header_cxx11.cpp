// Users' toolchains may be older: the public header must stand alone as C++11.
#include "cserialport/SerialPort.h"

static_assert(sizeof(eParityBitStop) > 0, "the header declares the parity choice");
