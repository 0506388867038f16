tallyfern_area(providers/kimi LAYER vendors DEPENDS model platform net providers providers/apikey settings
               LIBS tallyfern_deps_storage TESTS kimi GROUP apikey)
