tallyfern_area(providers/kimi DEPENDS model platform net providers providers/apikey settings
               LIBS tallyfern_deps_storage TESTS kimi apikey)
