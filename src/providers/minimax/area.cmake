tallyfern_area(providers/minimax DEPENDS model platform net providers providers/apikey settings
               TESTS minimax apikey)
