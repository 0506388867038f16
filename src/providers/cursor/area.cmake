tallyfern_area(providers/cursor LAYER vendors DEPENDS model platform log net storage pricing usage providers
               TESTS cursor)
