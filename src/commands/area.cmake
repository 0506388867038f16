tallyfern_area(commands DEPENDS model platform log async providers settings service TESTS commands)
