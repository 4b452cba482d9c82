# Refuses a plain ws:// source in TESVAR_CSP_CONNECT_HOSTS that leaves this machine: the live
# token travels in the speech socket's address. Included by the build; also runs as a script
# (cmake -DTESVAR_CSP_CONNECT_HOSTS=... -P connect_hosts.cmake) for its tests.
string(REGEX MATCHALL "[^ \t]+" tesvar_connect_entries "${TESVAR_CSP_CONNECT_HOSTS}")
foreach(entry IN LISTS tesvar_connect_entries)
  string(TOLOWER "${entry}" entry_lower)
  if(entry_lower MATCHES "^ws:" AND NOT entry_lower MATCHES "^ws://(127\\.0\\.0\\.1|\\[::1\\]|localhost)(:([0-9]+|\\*))?/?$")
    message(FATAL_ERROR "TESVAR_CSP_CONNECT_HOSTS: '${entry}' is a plain ws:// source off this machine; use wss://")
  endif()
endforeach()
