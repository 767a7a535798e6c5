# cmake -DSOURCE=settings.json -DKEY_TEXT=signing-public.b64 -DOUTPUT=FILE -P lay_out_settings.cmake
# Writes the settings with the build's demo signing public key in place of
# @MEROLIN_DEMO_SIGNING_PUBLIC_KEY@.
file(READ ${KEY_TEXT} MEROLIN_DEMO_SIGNING_PUBLIC_KEY)
string(STRIP "${MEROLIN_DEMO_SIGNING_PUBLIC_KEY}" MEROLIN_DEMO_SIGNING_PUBLIC_KEY)
configure_file(${SOURCE} ${OUTPUT} @ONLY)
