tallyfern_area(providers/zai DEPENDS model platform net providers providers/apikey settings
               TESTS zai apikey)
