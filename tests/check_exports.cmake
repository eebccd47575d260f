# SPDX-License-Identifier: MIT
# Checks what libcserialport exports: the operations of CSerialPort and the members
# of CSerialPort::Private, the class's vtable and typeinfo, and nothing else; and
# that the library carries a versioned soname.
#   cmake -DNM=... -DCXXFILT=... -DOBJDUMP=... -DLIBRARY=... -P check_exports.cmake
include(${CMAKE_CURRENT_LIST_DIR}/symbols.cmake)
exported_symbols(${NM} ${CXXFILT} ${LIBRARY} exported)
set(names "")
foreach(name IN LISTS exported_NAMES)
  if(name STREQUAL "CSERIALPORT_1")
    continue()
  endif()
  if(NOT name MATCHES "^CSerialPort::" AND NOT name MATCHES "^(vtable|typeinfo|typeinfo name) for CSerialPort$")
    message(SEND_ERROR "exported but not part of the interface: ${name}")
  endif()
  list(APPEND names "${name}")
endforeach()

set(required
  "CSerialPort::CSerialPort(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >, unsigned int, eParityBitStop, bool)"
  "CSerialPort::~CSerialPort()"
  "CSerialPort::IsReadEmpty()" "CSerialPort::IsRngSet()" "CSerialPort::Read(char*, unsigned int, int)"
  "CSerialPort::Write(char*, unsigned int)" "CSerialPort::Flush()" "CSerialPort::Drain()"
  "CSerialPort::SendBreak(int)" "CSerialPort::IsBusy()"
  "CSerialPort::Private::Private(CSerialPort*)" "CSerialPort::Private::~Private()"
  "CSerialPort::Private::receiveThread(bool)" "CSerialPort::Private::receiveFunction(void*)"
  "vtable for CSerialPort" "typeinfo for CSerialPort" "typeinfo name for CSerialPort")
foreach(name IN LISTS required)
  list(FIND names "${name}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "not exported: ${name}")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers)
if(NOT headers MATCHES "SONAME +libcserialport\\.so\\.[0-9]+")
  message(SEND_ERROR "no versioned soname")
endif()
list(LENGTH names count)
message(STATUS "${count} exported symbols, all of the interface")
