# TESVAR_LOCAL_CLOUD: a development build against the local cloud stack (scripts/lib/cloud.sh).
# The page gets the demo project's six values and the emulators' addresses, and the policy's
# connect-src gains their origins. Off (the default), the build values come from web/.env and
# the page holds no emulator address.
option(TESVAR_LOCAL_CLOUD "Build the page against the local emulators (development)" OFF)
set(TESVAR_LOCAL_CLOUD_PORT_OFFSET "0" CACHE STRING "Added to every port of the local stack (TESVAR_CLOUD_PORT_OFFSET)")

set(TESVAR_CSP_CONNECT_SOURCES "${TESVAR_CSP_CONNECT_HOSTS}")
set(TESVAR_PAGE_BUILD_ENV
  --unset=VITE_LOCAL_CLOUD_AUTH_ORIGIN --unset=VITE_LOCAL_CLOUD_FIRESTORE --unset=VITE_LOCAL_CLOUD_FUNCTIONS)

if(TESVAR_LOCAL_CLOUD)
  if(NOT TESVAR_LOCAL_CLOUD_PORT_OFFSET MATCHES "^[0-9]+$")
    message(FATAL_ERROR "TESVAR_LOCAL_CLOUD_PORT_OFFSET must be a whole number, not '${TESVAR_LOCAL_CLOUD_PORT_OFFSET}'")
  endif()
  file(READ ${CMAKE_SOURCE_DIR}/cloud/firebase.json tesvar_firebase_json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cloud/firebase.json)
  foreach(emulator auth firestore functions)
    string(JSON port GET "${tesvar_firebase_json}" emulators ${emulator} port)
    math(EXPR port "${port} + ${TESVAR_LOCAL_CLOUD_PORT_OFFSET}")
    set(tesvar_${emulator}_address "127.0.0.1:${port}")
  endforeach()
  # The releases server of cloud/dev (its port is fixed in scripts/lib/cloud.sh).
  math(EXPR tesvar_releases_port "9408 + ${TESVAR_LOCAL_CLOUD_PORT_OFFSET}")

  # The live speech server of cloud/dev (scripts/lib/speech.sh). A socket to ws://127.0.0.1
  # needs a ws: source of its own: http://127.0.0.1:* does not cover it.
  math(EXPR tesvar_speech_port "9311 + ${TESVAR_LOCAL_CLOUD_PORT_OFFSET}")

  string(APPEND TESVAR_CSP_CONNECT_SOURCES
    " http://${tesvar_auth_address} http://${tesvar_firestore_address} http://${tesvar_functions_address}"
    " http://127.0.0.1:${tesvar_releases_port} ws://127.0.0.1:*")
  # The demo project's six values (cloud/dev/demo-project.json, read by the page's tests too).
  file(READ ${CMAKE_SOURCE_DIR}/cloud/dev/demo-project.json tesvar_demo_json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cloud/dev/demo-project.json)
  set(TESVAR_PAGE_BUILD_ENV "")
  foreach(pair apiKey:API_KEY authDomain:AUTH_DOMAIN projectId:PROJECT_ID storageBucket:STORAGE_BUCKET
               messagingSenderId:MESSAGING_SENDER_ID appId:APP_ID)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    string(JSON value GET "${tesvar_demo_json}" ${key})
    list(APPEND TESVAR_PAGE_BUILD_ENV VITE_FIREBASE_${variable}=${value})
  endforeach()
  list(APPEND TESVAR_PAGE_BUILD_ENV
    VITE_LOCAL_CLOUD_AUTH_ORIGIN=http://${tesvar_auth_address}
    VITE_LOCAL_CLOUD_FIRESTORE=${tesvar_firestore_address}
    VITE_LOCAL_CLOUD_FUNCTIONS=${tesvar_functions_address}
    VITE_LIVE_API_ORIGIN=ws://127.0.0.1:${tesvar_speech_port})
endif()

# The page is rebuilt when its build values change.
set(TESVAR_PAGE_BUILD_ENV_FILE ${CMAKE_BINARY_DIR}/page-build-env.txt)
string(REPLACE ";" "\n" tesvar_page_env_text "${TESVAR_PAGE_BUILD_ENV}")
file(CONFIGURE OUTPUT ${TESVAR_PAGE_BUILD_ENV_FILE} CONTENT "${tesvar_page_env_text}\n")
