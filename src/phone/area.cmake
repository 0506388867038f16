tallyfern_area(phone DEPENDS model platform log net async storage pricing providers commands
               LIBS tallyfern_deps_net TESTS phone)
