# snap7, built from the sources scripts/setup unpacks into .deps/snap7. Built only when linked.
set(SNAP7_DIR "${PROJECT_SOURCE_DIR}/.deps/snap7" CACHE PATH "snap7 sources (from scripts/setup)")
if(NOT EXISTS "${SNAP7_DIR}/src/core/s7_server.cpp")
  message(FATAL_ERROR "snap7 sources not found in ${SNAP7_DIR}: run scripts/setup")
endif()
file(GLOB _snap7_sources CONFIGURE_DEPENDS
     "${SNAP7_DIR}/src/core/*.cpp" "${SNAP7_DIR}/src/sys/*.cpp" "${SNAP7_DIR}/src/lib/*.cpp")
# Mends to snap7, applied to copies in the build folder (the unpacked sources stay
# as shipped). Each one fails the configure when its text is not found, so a changed snap7 is
# noticed instead of silently built unmended:
# - a read reply is copied into the caller's buffer only when it carries exactly the bytes asked
#   for and lies inside the received telegram (snap7 copied whatever length the peer claimed);
#   Cli_SetExactReads (snap7/snap7_exact_reads.h) can turn this mend off, for the tests alone;
# - a read whose reply's header carries an error class (the CPU refused the whole request) fails
#   with it (snap7 looked only at the data item, which such a reply does not carry), and the
#   header's class and code, or the data item's return code, are kept for the caller, of a read
#   and of a write alike (snap7/snap7_reply_error.h: snap7 folded most codes into one);
#   a multi-variable write keeps its header's error and its first failing item's code too;
# - an S7 reply is taken only when it carries the PDU reference of the request just sent, so a
#   late or repeated reply can never answer another request (an ISO error: the link is reopened);
# - a telegram in several fragments is gathered at the running offset (snap7 added the offset
#   to an already advanced pointer and could write past its receive buffer);
# - a socket's error flag, which Cli_AbortWait (snap7/snap7_abort.cpp) sets from another thread
#   to end a wait, and a thread's started, terminated and closed flags, which the thread and the
#   one that stops it both use, are atomic (snap7/snap7_flag.h; snap7 had plain ints and bools);
# - a wait for a reply ends as soon as the peer has closed the connection (snap7 looked for the
#   close only before it began to wait, and so told a close that came during the wait as a
#   time-out, a whole time-out later), and whether the peer closed or reset it is kept
#   (Cli_PeerEnd in snap7/snap7_abort.h: snap7 tells both as a reset, and drops the socket);
# - a thread reads whether it frees itself before it says it has closed, after which the one that
#   stops it may free it (snap7 read it after);
# - the S7 server's count of clients is atomic, and a stopping server tells its workers to end
#   under the lock their own exit takes to leave the list, and takes that lock once more when they
#   have left, so that the last one is out of it before the server may be destroyed.
set(_snap7_patched "${CMAKE_BINARY_DIR}/snap7_patched")
file(MAKE_DIRECTORY "${_snap7_patched}")
file(MAKE_DIRECTORY "${_snap7_patched}/core" "${_snap7_patched}/sys")
function(_snap7_mend path)
  set(file "${path}")
  file(READ "${SNAP7_DIR}/src/${path}" _text)
  set(_pairs ${ARGN})
  list(LENGTH _pairs _n)
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE 0 ${_last} 2)
    math(EXPR _j "${_i} + 1")
    list(GET _pairs ${_i} _old)
    list(GET _pairs ${_j} _new)
    # The texts travel as a list, so their semicolons are spelt @SEMI@.
    string(REPLACE "@SEMI@" ";" _old "${_old}")
    string(REPLACE "@SEMI@" ";" _new "${_new}")
    string(FIND "${_text}" "${_old}" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "snap7 mend: text not found in ${file}: ${_old}")
    endif()
    string(REPLACE "${_old}" "${_new}" _text "${_text}")
  endforeach()
  file(WRITE "${_snap7_patched}/${path}.new" "${_text}")
  file(COPY_FILE "${_snap7_patched}/${path}.new" "${_snap7_patched}/${path}" ONLY_IF_DIFFERENT)
endfunction()
_snap7_mend(core/s7_micro_client.cpp
  "#include \"s7_micro_client.h\""
  "#include \"s7_micro_client.h\"\n#include \"snap7_exact_reads.h\"\n#include \"snap7_reply_error.h\""
  "          if (Result==0)  // 1St level Iso\n"
  "          if ((Result==0) && (Answer->Error!=0)) { Cli_NoteReplyError(SwapWord(Answer->Error))@SEMI@ Result = errCliFunctionRefused@SEMI@ }\n          if (Result==0)  // 1St level Iso\n"
  "                     Result = CpuError(ResData->ReturnCode)@SEMI@"
  "                     { Cli_NoteReplyError(ResData->ReturnCode)@SEMI@ Result = CpuError(ResData->ReturnCode)@SEMI@ }"
  "memcpy(Target, &ResData->Data[0], Size)@SEMI@"
  "if (Cli_ExactReads() && ((Size != NumElements * WordSize) || (pbyte(&ResData->Data[0]) + Size > pbyte(Answer) + IsoSize))) { Size = 0@SEMI@ Result = errCliInvalidPlcAnswer@SEMI@ } else memcpy(Target, &ResData->Data[0], Size)@SEMI@"
  "               Result=CpuError(SwapWord(Answer->Error))@SEMI@ // 2nd level global error"
  "               if (Answer->Error!=0) Cli_NoteReplyError(SwapWord(Answer->Error))@SEMI@\n               Result=CpuError(SwapWord(Answer->Error))@SEMI@ // 2nd level global error"
  "                       if (First)\n                           Result=CpuError(ResParams->Data[0])@SEMI@"
  "                       if (First)\n                           { Cli_NoteReplyError(ResParams->Data[0])@SEMI@ Result=CpuError(ResParams->Data[0])@SEMI@ }"
  "\t// Function level error\n\tif (Answer->Error!=0)\n\t\treturn CpuError(SwapWord(Answer->Error))@SEMI@\n\n    if (ResParams->ItemCount!=ItemsCount)"
  "\t// Function level error\n\tif (Answer->Error!=0)\n\t\t{ Cli_NoteReplyError(SwapWord(Answer->Error))@SEMI@ return CpuError(SwapWord(Answer->Error))@SEMI@ }\n\n    if (ResParams->ItemCount!=ItemsCount)"
  "           Item->Result=CpuError(ResParams->Data[c])@SEMI@"
  "           { if (Cli_LastReplyError()==0) Cli_NoteReplyError(ResParams->Data[c])@SEMI@ Item->Result=CpuError(ResParams->Data[c])@SEMI@ }")
_snap7_mend(core/s7_isotcp.cpp
  "\tResult =isoSendBuffer(Data, Size)@SEMI@\n\tif (Result==0)\n\t\tResult =isoRecvBuffer(Data, Size)@SEMI@\n"
  "\tconst pbyte Req = Data ? pbyte(Data) : pbyte(&PDU.Payload)@SEMI@\n\tconst bool IsS7 = (Size >= 6) && (Req[0] == 0x32)@SEMI@\n\tconst byte Ref0 = IsS7 ? Req[4] : 0, Ref1 = IsS7 ? Req[5] : 0@SEMI@\n\tResult =isoSendBuffer(Data, Size)@SEMI@\n\tif (Result==0)\n\t\tResult =isoRecvBuffer(Data, Size)@SEMI@\n\tif ((Result==0) && IsS7)\n\t{\n\t\tconst pbyte Res = Data ? pbyte(Data) : pbyte(&PDU.Payload)@SEMI@\n\t\tif ((Size < 6) || (Res[0] != 0x32) || (Res[4] != Ref0) || (Res[5] != Ref1))\n\t\t\tResult = SetIsoError(errIsoInvalidPDU)@SEMI@\n\t}\n"
  "pData=pData+Offset@SEMI@"
  "pData=pbyte(&PDU.Payload)+Offset@SEMI@")
# The system layer is built from a copy in the build folder, so that its own files and the core's
# read the two mended headers below (a quoted include looks beside the including file first).
file(GLOB _snap7_sys RELATIVE "${SNAP7_DIR}/src/sys" "${SNAP7_DIR}/src/sys/*")
# The mended ones are written below, once: a copy first would touch them at every configure.
list(REMOVE_ITEM _snap7_sys snap_msgsock.h snap_msgsock.cpp unix_threads.h snap_threads.cpp snap_tcpsrvr.h snap_tcpsrvr.cpp)
foreach(_f IN LISTS _snap7_sys)
  file(COPY_FILE "${SNAP7_DIR}/src/sys/${_f}" "${_snap7_patched}/sys/${_f}" ONLY_IF_DIFFERENT)
endforeach()
_snap7_mend(sys/snap_msgsock.h
  "#include \"snap_platform.h\""
  "#include \"snap7_flag.h\"\n#include \"snap_platform.h\""
  "        int LastTcpError@SEMI@"
  "        Snap7Flag<int> LastTcpError@SEMI@\n        int LastPeerEnd = 0@SEMI@ // how the peer ended the link under the last wait: 1 closed, 2 reset\n        int NotePeerEnd()@SEMI@")
_snap7_mend(sys/snap_msgsock.cpp
  "    // Check for connection active\n    if (CanRead(0) && (WaitingData()==0))\n        LastTcpError=WSAECONNRESET@SEMI@\n"
  "    // Check for connection active\n    LastPeerEnd=0@SEMI@\n    if (CanRead(0) && (WaitingData()==0))\n        LastTcpError=NotePeerEnd()@SEMI@\n"
  "            if (DeltaTime(Elapsed)>=(longword)(Timeout))\n                LastTcpError =WSAETIMEDOUT@SEMI@\n            else\n                SysSleep(1)@SEMI@\n"
  "            if (DeltaTime(Elapsed)>=(longword)(Timeout))\n                LastTcpError =WSAETIMEDOUT@SEMI@\n            else if (CanRead(0) && (WaitingData()==0))\n                LastTcpError =NotePeerEnd()@SEMI@\n            else\n                SysSleep(1)@SEMI@\n"
  "int TMsgSocket::WaitForData(int Size, int Timeout)\n"
  "int TMsgSocket::NotePeerEnd()\n{\n    char Byte@SEMI@\n    LastPeerEnd = (recv(FSocket, &Byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == ECONNRESET) ? 2 : 1@SEMI@\n    return WSAECONNRESET@SEMI@\n}\n//---------------------------------------------------------------------------\nint TMsgSocket::WaitForData(int Size, int Timeout)\n")
_snap7_mend(sys/unix_threads.h
  "    bool Started@SEMI@\npublic:\n    bool Terminated@SEMI@\n    bool Closed@SEMI@\n"
  "    Snap7Flag<bool> Started@SEMI@\npublic:\n    Snap7Flag<bool> Terminated@SEMI@\n    Snap7Flag<bool> Closed@SEMI@\n"
  "#define unix_threads_h"
  "#define unix_threads_h\n#include \"snap7_flag.h\"")
_snap7_mend(sys/snap_tcpsrvr.h
  "        int ClientsCount@SEMI@"
  "        Snap7Flag<int> ClientsCount@SEMI@"
  "#include \"snap_msgsock.h\""
  "#include \"snap_msgsock.h\"\n#include \"snap7_flag.h\"")
_snap7_mend(sys/snap_tcpsrvr.cpp
  "        for (c = 0@SEMI@ c < MaxWorkers@SEMI@ c++)\n        {\n            if (Workers[c] != 0)\n                PMsgWorkerThread(Workers[c])->Terminate()@SEMI@\n        }\n"
  "        LockList()@SEMI@\n        for (c = 0@SEMI@ c < MaxWorkers@SEMI@ c++)\n        {\n            if (Workers[c] != 0)\n                PMsgWorkerThread(Workers[c])->Terminate()@SEMI@\n        }\n        UnlockList()@SEMI@\n"
  "            KillAll()@SEMI@ // one o more threads are hanged\n        ClientsCount = 0@SEMI@\n    }\n}\n"
  "            KillAll()@SEMI@ // one o more threads are hanged\n        ClientsCount = 0@SEMI@\n    }\n    LockList()@SEMI@\n    UnlockList()@SEMI@\n}\n")
_snap7_mend(sys/snap_threads.cpp
  "    Thread->Closed = true@SEMI@\n    if (Thread->FreeOnTerminate)\n"
  "    const bool FreeIt = Thread->FreeOnTerminate@SEMI@\n    Thread->Closed = true@SEMI@\n    if (FreeIt)\n")
list(FILTER _snap7_sources EXCLUDE REGEX "/src/sys/")
list(REMOVE_ITEM _snap7_sources "${SNAP7_DIR}/src/core/s7_micro_client.cpp" "${SNAP7_DIR}/src/core/s7_isotcp.cpp")
file(GLOB _snap7_sys_sources "${_snap7_patched}/sys/*.cpp")
list(APPEND _snap7_sources "${_snap7_patched}/core/s7_micro_client.cpp" "${_snap7_patched}/core/s7_isotcp.cpp"
     ${_snap7_sys_sources})
add_library(snap7 STATIC EXCLUDE_FROM_ALL ${_snap7_sources} "${CMAKE_CURRENT_LIST_DIR}/snap7/snap7_abort.cpp"
            "${CMAKE_CURRENT_LIST_DIR}/snap7/snap7_exact_reads.cpp"
            "${CMAKE_CURRENT_LIST_DIR}/snap7/snap7_reply_error.cpp")
add_library(snap7::snap7 ALIAS snap7)
# The internal headers stay private: snap7_libmain.h declares the public C functions with C++
# references, which clashes with snap7.h in one translation unit.
target_include_directories(snap7 PRIVATE "${SNAP7_DIR}/src/core" "${_snap7_patched}/sys" "${SNAP7_DIR}/src/lib")
target_include_directories(snap7 SYSTEM PUBLIC "${SNAP7_DIR}/include" "${CMAKE_CURRENT_LIST_DIR}/snap7")
set_target_properties(snap7 PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(snap7 PRIVATE -w)
target_link_libraries(snap7 PUBLIC Threads::Threads)
# The client is part of the product and is checked like our own code. The server is only the
# tests' S7 peer, and its request parsing reads misaligned words throughout: it keeps
# AddressSanitizer but not the undefined-behaviour checks.
velquor_sanitize(snap7)
if(VELQUOR_SANITIZE AND VELQUOR_SANITIZERS MATCHES "undefined")
  set_source_files_properties("${SNAP7_DIR}/src/core/s7_server.cpp" "${_snap7_patched}/sys/snap_tcpsrvr.cpp"
    TARGET_DIRECTORY snap7 PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
