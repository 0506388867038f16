tallyfern_area(providers/openrouter LAYER vendors DEPENDS model platform net providers providers/apikey settings
               TESTS openrouter GROUP apikey)
