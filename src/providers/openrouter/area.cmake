tallyfern_area(providers/openrouter DEPENDS model platform net providers providers/apikey settings
               TESTS openrouter apikey)
