tallyfern_area(log LAYER system DEPENDS model platform TESTS log)
