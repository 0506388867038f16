tallyfern_area(phone LAYER features DEPENDS model platform log net async storage pricing providers service commands
               LIBS tallyfern_deps_net TESTS phone)
# The default server comes from the one file the panel page's build reads too.
target_compile_definitions(tallyfern_phone PUBLIC TALLYFERN_PHONE_SYNC_URL="${TALLYFERN_PHONE_SYNC_URL}")
