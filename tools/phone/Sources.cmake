# The reference phone's code, shared by the tessivo-phone tool and the tests.
set(TESSIVO_PHONE_SOURCES
    ${CMAKE_SOURCE_DIR}/tools/phone/PairingTarget.cpp
    ${CMAKE_SOURCE_DIR}/tools/phone/PhoneClient.cpp
    ${CMAKE_SOURCE_DIR}/tools/phone/StreamReceiver.cpp)
