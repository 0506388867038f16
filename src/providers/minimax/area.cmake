tallyfern_area(providers/minimax LAYER vendors DEPENDS model platform net providers providers/apikey settings
               TESTS minimax GROUP apikey)
