tallyfern_area(providers/copilot DEPENDS model log platform net service providers providers/apikey
               LIBS tallyfern_deps_storage TESTS copilot)
