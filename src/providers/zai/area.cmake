tallyfern_area(providers/zai LAYER vendors DEPENDS model platform net providers providers/apikey settings
               TESTS zai GROUP apikey)
